/*
 * Gives tests an instance whose log they can read back, and containers assembled in memory. A
 * `LogCapture` passed to `make_logged_instance` supplies the callback placed in the instance's
 * create info, and records delivered to it collect in state that capture and callback share.
 * `ContainerBuilder` interns types in the registry of its storage, adds functions to the module
 * beside it, and `bytes()` encodes both together. Its add methods return the builder, so calls can
 * be chained before encoding.
 */
#pragma once
// Helpers shared by the engine tests: an instance whose records are captured.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nkcore/ext/nklog/create_info.hpp"
#include "nkcore/ext/nklog/log_plugin.hpp"
#include "nkcore/instance/instance.hpp"

namespace nkcore::testing {

inline constexpr const char* kLogger = "__EXT_nimbrask_logger";

// Collects every record delivered to its callback; usable from several threads.
class LogCapture {
public:
    // The lambda holds its own `shared_ptr` to the state rather than `this`, so it may still be
    // called after the capture is destroyed. Each live copy raises `holders()` by one.
    LogCallbackEXT callback() {
        return [self = state_](LogMessageEXT record) {
            std::lock_guard guard(self->mutex);
            self->records.push_back(std::move(record));
        };
    }
    // Returns a copy made under the lock, so the caller can iterate while other threads keep
    // logging.
    std::vector<LogMessageEXT> records() const {
        std::lock_guard guard(state_->mutex);
        return state_->records;
    }
    // Takes no lock itself: `records()` does, and `std::mutex` must not be locked twice by one
    // thread.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogMessageEXT& r : records()) out.push_back(r.message);
        return out;
    }
    // Callbacks already handed out stay attached and append to the emptied list.
    void clear() {
        std::lock_guard guard(state_->mutex);
        state_->records.clear();
    }
    // How many holders the shared state has (this capture plus live callbacks).
    long holders() const { return state_.use_count(); }

private:
    // Mutex and records sit in one shared object so that callbacks and readers lock the same
    // mutex.
    struct State {
        std::mutex mutex;
        std::vector<LogMessageEXT> records;
    };
    // Copies of a capture share this state and see the same records.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline InstanceCreateInfo create_info_with_log(LogCapture& capture, LogLevelEXT level = LogLevelEXT::Trace,
                                               std::vector<std::string> extensions = {kLogger}) {
    InstanceCreateInfo info;
    info.application_info.application_name = "tests";
    info.application_info.application_version = {1, 2, 3};
    info.application_info.engine_name = "nkcore";
    info.application_info.engine_version = {0, 1, 2};
    info.node_id = 7;
    // The log settings below are attached whatever this list holds, so a test can supply them
    // without enabling the extension.
    info.enabled_extensions = std::move(extensions);
    info.ext.push_back(make_opaque(LogCreateInfoEXT{level, capture.callback()}));
    return info;
}

inline InstanceRef make_logged_instance(LogCapture& capture, LogLevelEXT level = LogLevelEXT::Trace) {
    auto instance = create_instance(create_info_with_log(capture, level));
    // A non-fatal expectation: after a failure the function goes on and returns null, which
    // callers must expect. The error is read only on failure.
    EXPECT_TRUE(instance.ok()) << instance.error().message();
    return instance.ok() ? std::move(instance).value() : nullptr;
}

}  // namespace nkcore::testing

#include "nkcore/build/build_info.hpp"
#include "nkcore/container/container.hpp"
#include "nkcore/driver/compiler.hpp"

namespace nkcore::testing {

// Builds containers from modules made in code, independent of the text reader.
class ContainerBuilder {
public:
    // A function returning its only parameter; well typed when both widths agree.
    ContainerBuilder& identity_function(std::optional<std::string> name, std::uint32_t param_bits,
                                        std::uint32_t return_bits, nkinstr::Uuid uuid = nkinstr::Uuid::new_v4()) {
        // `%0` is the parameter. Widths 32 and 64 give a function that takes i32 and returns it as
        // i64, which the type check refuses.
        return returning_name(std::move(name), types().intern(nkinstr::IType{param_bits}),
                              types().intern(nkinstr::IType{return_bits}), nkinstr::Name{0}, uuid);
    }
    // For types other than integers; both references must come from this builder's `types()`, as
    // they are stored unchanged.
    ContainerBuilder& identity_function(std::optional<std::string> name, nkinstr::Typeref param,
                                        nkinstr::Typeref result) {
        return returning_name(std::move(name), param, result, nkinstr::Name{0});
    }
    // Returns a name nothing defines: fails verification.
    ContainerBuilder& unverifiable_function(std::optional<std::string> name,
                                            nkinstr::Uuid uuid = nkinstr::Uuid::new_v4()) {
        const nkinstr::Typeref i32 = types().intern(nkinstr::IType{32});
        // Only `%0` is defined, so `%7` has no definition; the declared types agree, leaving that
        // as the reason for refusal.
        return returning_name(std::move(name), i32, i32, nkinstr::Name{7}, uuid);
    }
    // `%1: i1 = icmp.eq i{bits} 1, i{bits} 2; ret %1`: only the type check
    // asks for i{bits} (the registry is not given it).
    ContainerBuilder& comparing_constants(std::string name, std::uint32_t bits, nkinstr::Uuid uuid) {
        const nkinstr::Typeref i1 = types().intern(nkinstr::IType{1});
        auto constant = [&](std::uint64_t v) {
            // The constant carries its `IType` by value instead of a `Typeref`, so with `bits` 77
            // no i77 entry is interned here.
            return nkinstr::Operand{nkinstr::AnyConst{nkinstr::IConst{nkinstr::IType{bits}, nkinstr::BigInt(v)}}};
        };
        // The body returns `%1` before anything defines it; the append that follows completes the
        // function.
        auto& f = add_function(std::move(name), i1, i1, nkinstr::Name{1}, uuid);
        append_instruction(f, nkinstr::ICmp{nkinstr::Name{1}, i1, constant(1), constant(2)});
        return *this;
    }
    // Well-typed functions of a few instructions each, using no new types.
    ContainerBuilder& padding_functions(std::size_t count) {
        const nkinstr::Typeref i32 = types().intern(nkinstr::IType{32});
        for (std::size_t k = 0; k < count; ++k) {
            // A count of 3 gives pad0 to pad2, each returning `%0 + %0`. A second call repeats the
            // names under new UUIDs.
            auto& f = add_function("pad" + std::to_string(k), i32, i32, nkinstr::Name{1}, nkinstr::Uuid::new_v4());
            append_instruction(f, nkinstr::IAdd{nkinstr::Name{1}, i32, nkinstr::Operand{nkinstr::Name{0}},
                                                nkinstr::Operand{nkinstr::Name{0}}});
        }
        return *this;
    }
    // `%1: ptr = alloca i32 1, align {align}` before returning its i32 parameter.
    ContainerBuilder& allocating_function(std::string name, std::uint32_t align) {
        const nkinstr::Typeref i32 = types().intern(nkinstr::IType{32});
        const nkinstr::Operand one{nkinstr::AnyConst{nkinstr::IConst{nkinstr::IType{32}, nkinstr::BigInt(1)}}};
        auto& f = add_function(std::move(name), i32, i32, nkinstr::Name{0}, nkinstr::Uuid::new_v4());
        // `align` is passed on unchecked, so a test can pick a value to be refused. The pointer
        // `%1` is not used again.
        append_instruction(f, nkinstr::MAlloca{nkinstr::Name{1}, types().intern(nkinstr::PtrType{}), one, align});
        return *this;
    }
    // Declares an external function taking one integer of that width.
    ContainerBuilder& external_function(std::string name, std::uint32_t param_bits) {
        nkinstr::ExternalFunction external;
        external.uuid = nkinstr::Uuid::new_v4();
        external.name = std::move(name);
        external.param_types = {types().intern(nkinstr::IType{param_bits})};
        storage_.module.external_functions.emplace(external.uuid, std::move(external));
        return *this;
    }
    ContainerBuilder& source(std::string name) {
        storage_.source_names.push_back(std::move(name));
        return *this;
    }
    // Encodes what has been added so far and leaves the builder unchanged, so more can be added
    // and encoded later. A failed encoding is reported as a test failure and yields an empty
    // vector.
    std::vector<std::uint8_t> bytes() const {
        DiscardingLogTarget discard;
        auto encoded = encode(storage_, build_info().value()->package.version, discard);
        EXPECT_TRUE(encoded.ok()) << encoded.error().message();
        return encoded.ok() ? std::move(encoded).value() : std::vector<std::uint8_t>{};
    }
    const nkinstr::Module& module() const { return storage_.module; }
    nkinstr::TypeRegistry& types() { return storage_.type_registry; }

private:
    ContainerBuilder& returning_name(std::optional<std::string> name, nkinstr::Typeref param, nkinstr::Typeref result,
                                     nkinstr::Name returned, nkinstr::Uuid uuid = nkinstr::Uuid::new_v4()) {
        add_function(std::move(name), param, result, returned, uuid);
        return *this;
    }
    // One parameter %0, one block that returns `returned`.
    nkinstr::Function& add_function(std::optional<std::string> name, nkinstr::Typeref param, nkinstr::Typeref result,
                                    nkinstr::Name returned, nkinstr::Uuid uuid) {
        auto function = std::make_shared<nkinstr::Function>();
        function->uuid = uuid;
        function->name = std::move(name);
        function->params.emplace_back(nkinstr::Name{0}, param);
        function->return_type = result;
        function->body = nkinstr::Body::single_block(nkinstr::Ret{nkinstr::Operand{returned}});
        // Taken before the move below empties the pointer; the function itself stays where it is
        // on the heap, owned by the module.
        nkinstr::Function& added = *function;
        // UUIDs must be distinct within a builder: `emplace` keeps an entry that is already there.
        storage_.module.functions.emplace(function->uuid, std::move(function));
        return added;
    }

    // Appends `instr` to the function's only block.
    static void append_instruction(nkinstr::Function& f, nkinstr::NkInstr instr) {
        // The blocks are unpacked, changed and packed into a new body, so the edit takes effect
        // only with the final assignment.
        nkinstr::BlockMap blocks = f.body.unpack();
        blocks.begin()->second.instructions.push_back(std::move(instr));
        f.body = nkinstr::Body(blocks);
    }

    CompiledModuleStorage storage_;
};

}  // namespace nkcore::testing
