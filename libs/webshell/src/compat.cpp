/*
 * Wraps the WebKitGTK calls the shell needs (answering custom-scheme requests, reply-capable
 * script message channels, calling a page function, creating views and persistent contexts) and
 * refuses to build against WebKitGTK older than 2.40. Each function is a thin, stateless adapter
 * over the GObject API.
 */
#include "compat.hpp"

#include <libsoup/soup.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script messages with replies, page function calls)"
#endif

namespace webshell::compat {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, GInputStream* body, gint64 length,
                           std::string_view content_type, const Headers& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them, so the type is one of them.
  soup_message_headers_append(soup_headers, "Content-Type", type.c_str());
  // Extra headers are appended rather than set, so a repeated name yields two header lines.
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has been finished with the response, so this function's own reference to it is
  // released.
  g_object_unref(response);
}

void register_reply_channel(WebKitUserContentManager* manager, const char* name) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
}

void call_page_function(WebKitWebView* view, const char* body, const std::string& event, const std::string& payload) {
  GVariantDict arguments;
  // The two strings travel as an a{sv} dictionary whose keys "event" and "payload" become the
  // function's named arguments.
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  // A length of -1 means `body` is NUL-terminated; with no callback the function's result is
  // discarded.
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool automation) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      manager, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
}

WebKitWebContext* new_persistent_context(const std::string& data_dir, const std::string& cache_dir) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds the data manager from here on, so the reference from the constructor is
  // released.
  g_object_unref(data);
  return context;
}

}  // namespace webshell::compat
