// Everything that depends on the GTK or WebKitGTK version lives here; the rest of the shell calls these.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell::compat {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a scheme request with a status, a body stream of `length` bytes (-1 when unknown), a content type
// and extra response headers. Takes no ownership of `body`.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, GInputStream* body, gint64 length,
                           std::string_view content_type, const Headers& headers);

// Registers the script message channel `name` whose messages expect an answer; the signal
// "script-message-with-reply-received::<name>" then carries (JSCValue*, WebKitScriptMessageReply*).
void register_reply_channel(WebKitUserContentManager* manager, const char* name);

// Calls `body` as a function in the page's main frame with `event` and `payload` as its string arguments.
void call_page_function(WebKitWebView* view, const char* body, const std::string& event, const std::string& payload);

// A web view with its own user content manager, in `context`, marked as driven by automation when asked.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool automation);

// A web context whose website data (local storage among it) lives under `data_dir`, caches under `cache_dir`.
WebKitWebContext* new_persistent_context(const std::string& data_dir, const std::string& cache_dir);

}  // namespace webshell::compat
