/*
 * Carries an instance's log records to a callback or standard output. The settings come from the
 * caller's list at creation, and initialising installs a static sink, which finds the extension
 * again through the instance for each record.
 */
#include "nkcore/ext/nklog/log_plugin.hpp"

#include <cstdio>

#include "nkcore/instance/instance.hpp"
#include "nkcore/nkcore.hpp"

namespace nkcore {

nkinstr::Uuid LogPluginEXT::static_uuid() {
    static const nkinstr::Uuid uuid = *nkinstr::Uuid::parse("20189b61-7279-46fa-9ba2-5f0360bf5b51");
    return uuid;
}

std::unique_ptr<LogPluginEXT> LogPluginEXT::create(OpaqueList& ext) {
    std::optional<LogCreateInfoEXT> info = take_first<LogCreateInfoEXT>(ext);
    if (!info) return std::make_unique<LogPluginEXT>(LogLevelEXT::Trace, std::nullopt);
    std::optional<LogCallbackEXT> callback;
    // An empty std::function stays nullopt, since calling it in `deliver` would throw.
    if (info->callback) callback = std::move(info->callback);
    return std::make_unique<LogPluginEXT>(info->level, std::move(callback));
}

NkStatus LogPluginEXT::initialize() {
    // Fails to lock unless `attach_to` ran first and the instance is still alive.
    InstanceRef instance = instance_.lock();
    if (!instance)
        return nkinstr::fail(NkError(nkerrors::Unknown{"logging extension initialised without an instance"}));
    instance->install_log_sink(&LogPluginEXT::log_message);
    return {};
}

void LogPluginEXT::deliver(LogMessageEXT record) const {
    if (callback_) {
        (*callback_)(std::move(record));
        return;
    }
    std::string line = stdout_log_line(record);
    line += '\n';
    // One write per line keeps lines from several threads whole.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Without the flush, lines sent to a pipe or file could wait in the buffer.
    std::fflush(stdout);
}

void LogPluginEXT::log_message(const InstanceContext& instance, LogMessageEXT record) {
    const LogPluginEXT* plugin = instance.find_extension<LogPluginEXT>(static_uuid());
    // Relies on the enum's ascending order: at level Warn (3), Info (2) is dropped and Error (4)
    // passes.
    if (!plugin || record.level < plugin->level_) return;
    plugin->deliver(std::move(record));
}

const LogCallbackEXT* log_callback(const InstanceContext& instance) {
    const LogPluginEXT* plugin = instance.find_extension<LogPluginEXT>(LogPluginEXT::static_uuid());
    // Points into the extension, so it is valid only while the instance holds that extension.
    return plugin && plugin->callback() ? &*plugin->callback() : nullptr;
}

std::string stdout_log_line(const LogMessageEXT& record) {
    return fmt::format("[{}] {} - {}", log_level_name(record.level), record.timepoint.to_string(), record.message);
}

}  // namespace nkcore
