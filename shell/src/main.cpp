#include "lib/lib.hpp"

// The program takes no options of its own: a link on its command line reaches it through the
// deep-link and single-instance services.
int main() {
  return pelmor::run();
}
