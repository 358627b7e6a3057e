#pragma once
// One running engine instance: its loaded modules, the type registry they
// share, its extensions, the application that created it and its log sink.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>

#include "nkcore/api/records.hpp"
#include "nkcore/build/build_info.hpp"
#include "nkcore/ext/log_record.hpp"
#include "nkcore/ext/plugin.hpp"
#include "nkcore/instance/module_context.hpp"
#include "nkcore/nkcore.hpp"
#include "nkcore/support/semver.hpp"
#include "nkcore/support/slot_map.hpp"
#include "nkinstr/ir/type_remapping.hpp"
#include "nkinstr/support/uuid.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkcore {

// Where an instance's records go. A plain function: the sink finds whatever
// state it needs through the instance it is given.
using LogSinkFn = void (*)(const InstanceContext& instance, LogMessageEXT record);

class InstanceContext final : public LogTarget {
public:
    static NkResult<InstanceRef> create(InstanceCreateInfo info);

    // Teardown: the "Tearing down" record, then the extensions in descending UUID order.
    ~InstanceContext() override;
    InstanceContext(const InstanceContext&) = delete;
    InstanceContext& operator=(const InstanceContext&) = delete;

    // Delivers through the sink, holding the sink lock shared for the delivery.
    // Callers must hold no other engine lock: a sink may run foreign code.
    void emit(LogMessageEXT record) const override;
    // Whether a sink is installed.
    bool listening() const override;
    // Replaces the sink; waits for running deliveries.
    void install_log_sink(LogSinkFn sink);

    // Verifies, type-checks and analyses `module`, then stores it under a new key.
    static NkResult<ModuleKey> add_module(const InstanceRef& instance, nkinstr::Module module);
    // The same for a module whose functions still name the types of the
    // registry it was read with: each is rewritten through `remapping` just
    // before its checks, in the same pass (its external functions must be
    // rewritten already, and its functions held by the module only, as those
    // of a freshly read module are).
    // `entries`, unless empty, are the module's function entries in key order
    // (as its decoder found them).
    static NkResult<ModuleKey> add_module(const InstanceRef& instance, nkinstr::Module module,
                                          const nkinstr::TypeRemapping& remapping,
                                          std::span<const nkinstr::Module::FunctionEntry* const> entries = {});

    // The loaded module under `key`, or null.
    std::shared_ptr<const ModuleContext> module(ModuleKey key) const;
    std::size_t module_count() const;

    // The extension stored under `uuid` when it is a T. Extensions change only
    // in creation and teardown, when nobody else holds the instance.
    template <class T>
    const T* find_extension(const nkinstr::Uuid& uuid) const {
        auto it = extensions_.find(uuid);
        return it == extensions_.end() ? nullptr : it->second->as<T>();
    }
    std::size_t extension_count() const { return extensions_.size(); }

    nkinstr::TypeRegistry& type_registry() { return type_registry_; }
    const nkinstr::TypeRegistry& type_registry() const { return type_registry_; }
    const semver::Version& engine_version() const { return engine_version_; }
    const std::string& application_name() const { return application_name_; }
    const semver::Version& application_version() const { return application_version_; }
    const std::string& engine_name() const { return engine_name_; }
    const semver::Version& application_engine_version() const { return application_engine_version_; }
    std::uint32_t node_id() const { return node_id_; }

    // A version-6 UUID from this instance's own clock sequence and node.
    nkinstr::Uuid next_module_uuid();

    // "0x" and the object's address in lowercase hexadecimal.
    std::string address_text() const;

private:
    InstanceContext(const ApplicationInfo& app, std::uint32_t node_id, semver::Version engine_version);

    static NkResult<ModuleKey> check_and_add(const InstanceRef& instance, nkinstr::Module module,
                                             const std::function<void(nkinstr::Function&)>& prepare,
                                             std::span<const nkinstr::Module::FunctionEntry* const> entries);

    NkStatus construct_extensions(const std::vector<std::string>& names, OpaqueList& ext);
    NkStatus attach_and_initialize(const InstanceRef& self);
    void log_creation(const std::vector<std::string>& enabled_extensions, const BuildInfo& build) const;
    ModuleKey insert_module(std::shared_ptr<ModuleContext> module);

    mutable std::shared_mutex modules_lock_;
    SlotMap<std::shared_ptr<ModuleContext>> modules_;

    mutable std::shared_mutex sink_lock_;
    LogSinkFn sink_;
    std::atomic<bool> sink_installed_{false};  // sink_ is not discard_record

    nkinstr::TypeRegistry type_registry_;
    semver::Version engine_version_;
    std::string application_name_;
    semver::Version application_version_;
    std::string engine_name_;
    semver::Version application_engine_version_;
    std::uint32_t node_id_;
    std::map<nkinstr::Uuid, std::unique_ptr<DynPluginEXT>> extensions_;
    nkinstr::UuidClock module_uuid_clock_;
    std::array<std::uint8_t, 6> module_uuid_node_;
};

// The name of a function in engine messages: its name, or "@" and its UUID.
std::string engine_display_name(const nkinstr::Function& function);
// The display names of a module's functions, in UUID order, as a quoted list
// for log records: ["f", "@0192..."].
std::string function_names_text(const nkinstr::Module& module);

}  // namespace nkcore
