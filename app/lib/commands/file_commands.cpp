// Opening what the application wrote: Codex's config.toml in a text editor,
// and the backups and logs folders in the file manager.
#include "command_support.hpp"
#include "util/path_text.hpp"

#include <system_error>

namespace vorn::app {

namespace {

net::awaitable<CommandResult> open_config_file(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        const auto path = ctx.svc().paths.codex_home / "config.toml";
        std::error_code ec;
        // A missing file, a directory in its place, or a status error (ec set, so the result is
        // false) all report not_found. The message asks the user to run one-click configuration
        // first.
        if (!std::filesystem::is_regular_file(path, ec)) {
            return fail("not_found", "还没有配置文件，请先完成一键配置。");
        }
        // open_with reports only success or failure, so a failure to launch becomes a generic io
        // error. Success returns null.
        if (!ctx.framework->open_with(path, "notepad")) return fail("io", "打不开配置文件。");
        return json::value(nullptr);
    });
}

// Returns a command body bound to one folder under app_home. name is a string_view captured by
// value, so the text it views must outlive the command table; the registrations below pass string
// literals.
CommandBody open_app_folder(std::string_view name) {
    return [name](const CommandContext& ctx, const Args&) -> net::awaitable<CommandResult> {
        return blocking(ctx, [ctx, name]() -> CommandResult {
            auto opened = open_folder(*ctx.framework, ctx.svc().paths.app_home / util::path_from_utf8(name));
            // open_folder's own error is passed through unchanged.
            if (!opened) return fail(opened.error());
            return json::value(nullptr);
        });
    };
}

}  // namespace

void register_file_commands(CommandTable& table) {
    table["open_config_file"] = open_config_file;
    table["open_backups"] = open_app_folder("backups");
    table["open_logs"] = open_app_folder("logs");
}

}  // namespace vorn::app
