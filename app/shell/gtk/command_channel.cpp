// The command channel: the page's script messages, answered through the
// dispatcher with the reply on the main thread.
#include "shell/gtk/gtk_application.hpp"

#include "shell/ipc_script.hpp"
#include "shell/page_policy.hpp"

namespace vorn::shell::gtk {

void GtkShell::on_ipc_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    // A message that is not a string becomes empty text and is then parsed like any other.
    char* raw = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    std::string text = raw ? raw : "";
    g_free(raw);
    auto parsed = json::parse(text);
    const json::value* doc = parsed ? &*parsed.parsed : nullptr;
    auto token = doc ? json::string_at(*doc, "token") : std::nullopt;
    // Only the application's own page, which alone knows the token, is answered.
    if (!doc || !answers_command(token, token_, text_of(webkit_web_view_get_uri(view_)))) {
        // The refusal is reported to the test hooks (a no-op unless they are on) and returned to
        // the page as an error.
        report({{"kind", "refused"}});
        webkit_script_message_reply_return_error_message(reply, "refused");
        return;
    }
    auto kind = json::string_at(*doc, "kind").value_or("");
    // A drag needs no dispatcher and is answered at once with null.
    if (kind == "drag") {
        begin_drag();
        webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(message)));
        return;
    }
    auto command = json::string_at(*doc, "command");
    const json::value* args = json::find(*doc, "args");
    // Anything but invoke with a command name, or any call before a dispatcher exists, is
    // rejected; missing args are sent as an empty object.
    if (kind != "invoke" || !command || !dispatch_) {
        webkit_script_message_reply_return_error_message(reply, "unknown call");
        return;
    }
    report({{"kind", "dispatch"}, {"command", *command}});
    // The dispatcher may answer later and from another thread, so the context and the reply are
    // referenced here and released only in the main-thread callback after the reply is returned.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    dispatch_(std::string(*command), args ? json::write_compact(*args) : "{}",
              [js, reply](std::string envelope) {
                  run_on_main([js, reply, envelope = std::move(envelope)] {
                      JSCValue* value = jsc_value_new_string(js, envelope.c_str());
                      webkit_script_message_reply_return_value(reply, value);
                      g_object_unref(value);
                      webkit_script_message_reply_unref(reply);
                      g_object_unref(js);
                  });
              });
}

}  // namespace vorn::shell::gtk
