// Where compile and load spend their time: runs each step of both pipelines
// on an assembly file and prints CPU and wall milliseconds and page faults per step.
//
//   cmake --build build/rel --target nkcore_pipeline_bench
//   ./build/rel/nkcore/tests/nkcore_pipeline_bench source.nkir [--parse-only | --engine-only N | --steps N]
//   ./build/rel/nkcore/tests/nkcore_pipeline_bench container.nkmod --load-only
//
// --steps N runs each step that can be repeated N times and prints the mean
// milliseconds per run (small sources: which step costs what).
// --engine-only N repeats only the engine's compile and load, N times each
// (for small sources, where one run is lost in the noise; also a steady
// target for a profiler).
// --load-only loads a compiled container once, as a fresh process does.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "nkcore/container/container.hpp"
#include "nkcore/driver/compiler.hpp"
#include "nkcore/nkcore.hpp"
#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/check/flow.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Minor page faults so far: memory touched for the first time.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs of each repeatable step (--steps).
int g_runs = 1;

// Times one step and prints it: CPU of all threads, CPU of the calling thread
// (the critical path when the machine is busy) and wall time. Aborts the run
// when the step fails. A `repeatable` step runs g_runs times and is printed
// per run, in milliseconds.
template <typename F>
void step(std::string_view name, F&& body, bool repeatable = false) {
    const int runs = repeatable ? g_runs : 1;
    const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), t0 = seconds(CLOCK_THREAD_CPUTIME_ID),
                 w0 = seconds(CLOCK_MONOTONIC);
    const long f0 = minor_faults();
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) ok = body();
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - c0, thread = seconds(CLOCK_THREAD_CPUTIME_ID) - t0,
                 wall = seconds(CLOCK_MONOTONIC) - w0;
    const long faults = minor_faults() - f0;
    fmt::print("{:<28} {:8.3f} ms cpu {:8.3f} ms this thread {:8.3f} ms wall {:6} page faults", name, 1e3 * cpu / runs,
               1e3 * thread / runs, 1e3 * wall / runs, faults / runs);
    fmt::print("{}{}\n", runs > 1 ? fmt::format(" (per run of {})", runs) : "", ok ? "" : "  FAILED");
    if (!ok) std::exit(1);
}

nkcore::InstanceRef bench_instance();
int engine_steps(const std::string& src, int repeat);
int load_once(const std::string& container);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s source.nkir\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string src = buf.str();
    if (argc > 3 && std::string_view(argv[2]) == "--engine-only") return engine_steps(src, std::atoi(argv[3]));
    if (argc > 2 && std::string_view(argv[2]) == "--load-only") return load_once(src);
    if (argc > 3 && std::string_view(argv[2]) == "--steps") g_runs = std::max(1, std::atoi(argv[3]));
    const auto version = nkcore::semver::Version{0, 1, 2, {}, {}};
    nkcore::DiscardingLogTarget discard;

    // The reader alone, resolving every function name to one identity.
    auto streamed_parse = [&] {
        nkinstr::TypeRegistry scratch;
        nkinstr::parser::State state(
            scratch, [](std::string_view, bool) { return std::optional<nkinstr::Uuid>(nkinstr::Uuid{}); },
            [] { return nkinstr::Uuid::new_v4(); });
        return nkinstr::parser::parse_stream(src, state).has_value();
    };
    std::vector<std::uint8_t> bytes;
    {
        auto storage = std::make_unique<nkcore::CompiledModuleStorage>();
        if (argc > 2 && std::string_view(argv[2]) == "--parse-only") {
            for (int i = 0; i < 3; ++i) step("lex + parse (streamed)", streamed_parse);
            return 0;
        }
        step(
            "lex whole source", [&] { return nkinstr::parser::lex(src).errors.empty(); }, true);
        step("lex + parse (streamed)", streamed_parse, true);
        step("extend_module (lex..verify)",
             [&] { return nkinstr::extend_module_from_string(storage->module, storage->type_registry, src).ok(); });
        step(
            "module verify", [&] { return verify(storage->module).ok(); }, true);
        step(
            "type check",
            [&] {
                for (const auto& [id, f] : storage->module.functions)
                    if (!type_check(*f, storage->type_registry).ok()) return false;
                return true;
            },
            true);
        step(
            "encode + compress",
            [&] {
                auto r = nkcore::encode(*storage, version, discard);
                const bool ok = r.ok();
                if (ok) bytes = std::move(r).value();
                return ok;
            },
            true);
        step("drop compiled module", [&] {
            storage.reset();
            return true;
        });
    }
    fmt::print("container {} bytes\n", bytes.size());
    std::optional<nkcore::NkResult<nkcore::CompiledModuleStorage>> decoded;
    step(
        "decompress + decode",
        [&] {
            decoded.emplace(nkcore::decode(bytes, version, discard));
            return decoded->ok();
        },
        true);
    nkcore::CompiledModuleStorage& loaded = decoded->value();
    nkinstr::TypeRegistry target;
    step("merge + remap", [&] {
        auto mapping = target.merge_with(loaded.type_registry);
        if (mapping.ok()) loaded.module.remap_types(mapping.value());
        return mapping.ok();
    });
    step(
        "module verify", [&] { return verify(loaded.module).ok(); }, true);
    step(
        "type check",
        [&] {
            for (const auto& [id, f] : loaded.module.functions)
                if (!type_check(*f, target).ok()) return false;
            return true;
        },
        true);
    step(
        "analyze",
        [&] {
            for (const auto& [id, f] : loaded.module.functions) (void)nkinstr::analyze(f);
            return true;
        },
        true);

    return engine_steps(src, 1);
}

namespace {

// The compile and load steps through the engine, as the Python functions call them.
int engine_steps(const std::string& src, int repeat) {
    const nkcore::InstanceRef instance = bench_instance();
    std::vector<std::uint8_t> engine_bytes;
    step(fmt::format("engine: compile_sources x{}", repeat), [&] {
        for (int i = 0; i < repeat; ++i) {
            nkcore::ModuleCompileInfo compile;
            compile.sources.push_back({nkcore::ModuleSourceType::Assembly, std::string("bench.nkir"), {}, src});
            auto r = nkcore::compile_sources(*instance, std::move(compile));
            if (!r.ok()) return false;
            engine_bytes = std::move(r).value();
        }
        return true;
    });
    step(fmt::format("engine: load_module x{}", repeat), [&] {
        for (int i = 0; i < repeat; ++i)
            if (!nkcore::load_module(instance, engine_bytes).ok()) return false;
        return true;
    });
    return 0;
}

nkcore::InstanceRef bench_instance() {
    nkcore::InstanceCreateInfo info;
    info.application_info.application_name = "bench";
    info.application_info.engine_name = "nimbrask";
    info.application_info.engine_version = {0, 1, 2};
    auto instance = nkcore::create_instance(std::move(info));
    if (!instance.ok()) std::exit(1);
    return std::move(instance).value();
}

int load_once(const std::string& container) {
    const nkcore::InstanceRef instance = bench_instance();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(container.data()),
                                              container.size());
    step("engine: load_module x1", [&] { return nkcore::load_module(instance, bytes).ok(); });
    return 0;
}

}  // namespace
