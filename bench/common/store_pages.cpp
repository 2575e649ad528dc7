/*
 * Answers a bare WebKit context's requests under the framework's local-page scheme from the
 * shell's compiled-in page store, through serve_local_page with the shell's security policy. One
 * static Pages, built on the first call, is the handler's data for as long as the process runs.
 */
#include "store_pages.hpp"

#include <string>

#include <framework/asset_store.hpp>
#include <framework/assets.hpp>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"

namespace bench {

namespace {

struct Pages {
  framework::AssetStore store = pelmor::local_page_store();
  std::string csp = pelmor::make_security_policy(pelmor::APP_ORIGIN).csp;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const Pages*>(data);
  auto page = framework::serve_local_page(pages.store, pages.csp,
                                          webkit_uri_scheme_request_get_path(request));
  const auto size = static_cast<gint64>(page.body.size());
  // The body moves to the heap and is freed by the GBytes free function, so the bytes stay valid
  // while WebKit reads the stream after this function has returned.
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // Only this function's reference is dropped; the stream keeps the bytes alive.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void serve_shell_pages(WebKitWebContext* context) {
  // It is static so the handler's data outlives every request, and a second call with another
  // context reuses the same store and policy.
  static Pages pages;
  const std::string scheme(framework::LOCAL_PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &pages, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace bench
