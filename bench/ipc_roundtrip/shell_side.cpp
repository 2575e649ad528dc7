// The shell's variant: the shell's own command handler and access table behind a window labelled
// "main" on a local page, so every call passes the real access check and dispatch. The argument
// names the command; each call must answer what that command answers, or the run fails.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_loop.hpp"
#include "shell_page.hpp"

namespace {

// The page checks the first answer before timing, so a refused or misrouted call cannot pass
// for a fast one.
std::string page_script(const std::string& command) {
  const std::string call = "window.__FRAMEWORK_INTERNALS__.invoke('" + command + "')";
  const std::string check =
      command == "native_info"
          ? "(a) => a !== null && typeof a === 'object' && typeof a.appVersion === 'string'"
          : "(a) => typeof a === 'number'";
  return "(async () => { try { const answer = await " + call + "; if (!(" + check +
         ")(answer)) throw new Error('unexpected answer ' + JSON.stringify(answer)); await " +
         bench::page_loop(call, "(mean) => { document.title = 'done:' + mean; }") +
         " } catch (e) { document.title = 'failed:' + e; } })();";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "native_info";
  return bench::run_shell_page(page_script(command), [](const std::string& mean) {
    std::printf("%.3f\n", std::atof(mean.c_str()));
    return 0;
  });
}
