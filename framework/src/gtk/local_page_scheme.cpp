/*
 * Answers requests on the local page scheme by asking the core for the page at the request's path
 * and returning its body, MIME type and headers to the engine as a 200 response. A request under
 * the scheme whose address does not parse as a local page URL fails with a not-found error
 * instead. Registration also marks the scheme as secure and CORS-enabled in the context's security
 * manager.
 */
#include "gtk/local_page_scheme.hpp"

#include <string>

#include "framework/assets.hpp"
#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

// Every failure is reported as not found, whatever its cause; the GError is only lent to the
// request and freed here.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& events = *static_cast<BackendEvents*>(data);
  // Only the one host is ours; anything else under the scheme is not a local page.
  auto url = support::parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || !is_local_page_url(*url)) {
    finish_with_error(request, "not a local page");
    return;
  }
  // Only the path goes to the core; scheme and host were checked above.
  LocalPageResponse page = events.serve_local_page(webkit_uri_scheme_request_get_path(request));

  // The size is read before the body is moved out on the next line.
  auto size = static_cast<gint64>(page.body.size());
  // The body moves to the heap so the bytes point at it without a copy; the free function deletes
  // the string when the last reference to the bytes goes, which may be after serve returns.
  auto* text = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      text);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one is dropped.
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // With an empty MIME type no content type is set at all.
  if (!page.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), page.mime_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_local_page_scheme(WebKitWebContext* context, BackendEvents& events) {
  std::string scheme(LOCAL_PAGE_SCHEME);
  // The events are kept as user data with no destroy notify, so they must outlive every request on
  // this context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &events, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework::gtk
