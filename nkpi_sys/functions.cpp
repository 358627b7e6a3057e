/*
 * Turns Python calls into engine calls and engine results into Python objects. An entry point
 * parses its arguments first; those that take records, containers or instances then run their body
 * inside guard_entry, where helpers check and convert the arguments, an engine error becomes a
 * RuntimeError with the call's prefix, and a success becomes bytes, text, a tuple, a list or one
 * of the two opaque classes. A null result tells the interpreter that an exception is pending.
 * Memory lent to the engine is kept alive by locals of the body. The table at the end gives the
 * functions their Python names.
 */
#include "nkpi_sys/functions.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nkcore/nkcore.hpp"
#include "nkpi_sys/classes.hpp"
#include "nkpi_sys/errors.hpp"
#include "nkpi_sys/inspect.hpp"
#include "nkpi_sys/readers.hpp"

namespace nkpi_sys {

namespace {

// ---- argument checks ------------------------------------------------------

PyObject* argument_error(const char* argument, const std::string& message) {
    return raise_error(PyExc_TypeError, std::string("argument '") + argument + "': " + message);
}

// The pointer leads into the Python object and carries no reference of its own, so the compile and
// load calls copy the InstanceRef before they run the engine. An Instance whose reference the
// cycle collector has cleared also gives null here and raises the same TypeError as an object of
// another class.
const nkcore::InstanceRef* instance_argument(PyObject* value) {
    const nkcore::InstanceRef* instance = instance_of(value);
    if (!instance) argument_error("instance", object_type_name(value) + " cannot be converted to 'Instance'");
    return instance;
}

// Accepts bytes and its subclasses; a bytearray or memoryview is refused, since the engine reads
// the buffer in place and relies on it not changing or moving.
bool module_data_argument(PyObject* value) {
    if (PyBytes_Check(value)) return true;
    argument_error("module_data", object_type_name(value) + " cannot be converted to 'PyBytes'");
    return false;
}

// The span borrows the object's buffer and is valid only while someone holds a reference to
// `bytes`. The two macros do no type check of their own, so module_data_argument has to pass
// first.
std::span<const std::uint8_t> bytes_view(PyObject* bytes) {
    return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(bytes)),
            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

// Reads `n` through the index protocol as an unsigned 64-bit value. A value
// that is no integer raises TypeError "argument 'n': ..."; a negative or too
// large one keeps the interpreter's OverflowError.
bool u64_argument(PyObject* value, std::uint64_t& out) {
    // PyNumber_Index takes an int or an object with __index__ but no float: 5.0 fails here, while
    // True reads as 1.
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) {
        // Takes the interpreter's error out of the slot so that its text can be reused behind the
        // argument's name.
        PyRef error = fetch_exception();
        argument_error("n", error ? exception_message(error.get()) : std::string("not an integer"));
        return false;
    }
    // The all-ones value returned on failure is also the valid number 2**64 - 1, so the pending
    // exception, not the value, decides whether the read worked.
    out = PyLong_AsUnsignedLongLong(index.get());
    return !PyErr_Occurred();
}

// The compile info `value` describes; its source texts are lent from `keep`
// for the call. Raises TypeError "Invalid ModuleCompileInfo: ..." otherwise.
std::optional<nkcore::ModuleCompileInfo> compile_info_argument(PyObject* value, std::vector<PyRef>& keep) {
    // The record points into objects that `keep` owns. Callers declare their vector before the
    // record, so it is destroyed after it and the texts stay valid on every way out.
    std::optional<nkcore::ModuleCompileInfo> info = read_module_compile_info(value, keep);
    if (!info) raise_flattened(PyExc_TypeError, "Invalid ModuleCompileInfo: ");
    return info;
}

PyObject* integer_overflow() { return raise_error(PyExc_OverflowError, "integer overflow"); }

// For errors the engine returns as values. C++ exceptions take the other way, through guard_entry;
// callers give both the same prefix, so the two read alike in Python.
PyObject* raise_engine_error(std::string_view prefix, const nkcore::NkError& error) {
    return raise_error(PyExc_RuntimeError, std::string(prefix) + error.message());
}

// ---- functions ------------------------------------------------------------

PyObject* nk_create_instance(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance_create_info", nullptr};
    PyObject* create_info = nullptr;
    // The parsed pointers are borrowed from the call's arguments, which outlive the call. The name
    // after the colon is what the interpreter puts into its own argument errors, and the
    // const_cast is there because the function is declared with a non-const list that it does not
    // modify.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_nk_create_instance", const_cast<char**>(keywords), &create_info))
        return nullptr;
    static constexpr const char* failure = "Failed to create instance: ";
    return guard_entry(failure, [&]() -> PyObject* {
        std::optional<nkcore::InstanceCreateInfo> info = read_instance_create_info(create_info);
        // Whatever the reader left pending is folded into a single TypeError, so a malformed
        // record is reported under one type with the original's name and text behind the prefix.
        if (!info) {
            raise_flattened(PyExc_TypeError, "Invalid InstanceCreateInfo: ");
            return nullptr;
        }
        nkcore::NkResult<nkcore::InstanceRef> created = nkcore::create_instance(std::move(*info));
        if (!created.ok()) return raise_engine_error(failure, created.error());
        // The new Instance takes over the strong reference. If the object cannot be allocated, the
        // reference is dropped on the way out and null is returned.
        return wrap_instance(std::move(created.value()));
    });
}

// What a failed compile's text starts with.
constexpr std::string_view kCompileFailure = "Failed to compile module: ";

// `reproducible_epoch`: None, or the seconds since 1970 that a reproducible
// compile stamps its type UUIDs with (what SOURCE_DATE_EPOCH says).
bool compile_options_argument(PyObject* value, nkcore::CompileOptions& options) {
    // Null means the keyword was left out, None that it was passed as such; both keep the default
    // options.
    if (!value || value == Py_None) return true;
    std::uint64_t seconds = 0;
    // Stricter than u64_argument: int and its subclasses pass, so True counts as 1, but an object
    // that merely has __index__ is refused.
    if (!PyLong_Check(value)) {
        argument_error("reproducible_epoch", object_type_name(value) + " cannot be converted to 'int'");
        return false;
    }
    seconds = PyLong_AsUnsignedLongLong(value);
    // Different failures meet here. A negative number, or one above 2**64 - 1, makes the
    // conversion return all ones with an OverflowError pending; a number that converts may still
    // lie above the limit. For -5 the first half is true, for kMaxFixedTime + 1 the second, and
    // for kMaxFixedTime itself neither, so the limit is inclusive. Clearing the error lets them
    // share one ValueError.
    if ((seconds == std::uint64_t(-1) && PyErr_Occurred()) || seconds > nkcore::kMaxFixedTime) {
        PyErr_Clear();
        raise_error(PyExc_ValueError, fmt::format("argument 'reproducible_epoch': must be an integer from 0 to {}",
                                                  nkcore::kMaxFixedTime));
        return false;
    }
    // Reached only with a checked number, so a refused argument leaves options untouched.
    options.fixed_time = seconds;
    return true;
}

PyObject* nk_compile_module(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance", "compile_info", "reproducible_epoch", nullptr};
    PyObject* instance_arg = nullptr;
    PyObject* compile_info = nullptr;
    PyObject* reproducible_epoch = nullptr;
    // In the format, | makes what follows optional and $ makes it keyword-only: reproducible_epoch
    // cannot be passed by position, and its pointer stays null when it is absent.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:_nk_compile_module", const_cast<char**>(keywords),
                                     &instance_arg, &compile_info, &reproducible_epoch))
        return nullptr;
    return guard_entry(kCompileFailure, [&]() -> PyObject* {
        // The arguments are checked in the order of the signature, and the first bad one decides
        // which exception the caller sees.
        const nkcore::InstanceRef* held = instance_argument(instance_arg);
        if (!held) return nullptr;
        std::vector<PyRef> source_texts;  // lent to the engine for the call
        std::optional<nkcore::ModuleCompileInfo> info = compile_info_argument(compile_info, source_texts);
        if (!info) return nullptr;
        nkcore::CompileOptions options;
        if (!compile_options_argument(reproducible_epoch, options)) return nullptr;
        // `held` points at the reference inside the Instance object. The copy raises the use count
        // above one, so instance_traverse does not account for the logging callable while this
        // call is still using the instance.
        nkcore::InstanceRef instance = *held;  // the call's own strong reference
        nkcore::NkResult<std::vector<std::uint8_t>> compiled =
            nkcore::compile_sources(*instance, std::move(*info), options);
        if (!compiled.ok()) return raise_engine_error(kCompileFailure, compiled.error());
        const std::vector<std::uint8_t>& bytes = compiled.value();
        // Copies the container into a new bytes object, so the vector can be freed when the body
        // ends.
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<Py_ssize_t>(bytes.size()));
    });
}

// The two calls that place a failed compile take (compile_info, message):
// reads them and runs `place` on the record and the failure's text without
// the compile's prefix.
template <class Place>
PyObject* place_compile_failure_call(PyObject* args, PyObject* kwargs, const char* format, Place place) {
    static const char* keywords[] = {"compile_info", "message", nullptr};
    PyObject* compile_info = nullptr;
    const char* message = nullptr;
    Py_ssize_t message_size = 0;
    // The callers' formats differ in the name after the colon, but each must read O and then s#,
    // because the pointers passed here are one object, one UTF-8 text and its length. With the
    // length given apart, a null character inside the message does not cut it short.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &compile_info, &message,
                                     &message_size))
        return nullptr;
    return guard_entry("Failed to locate compile failure: ", [&]() -> PyObject* {
        std::vector<PyRef> source_texts;
        std::optional<nkcore::ModuleCompileInfo> info = compile_info_argument(compile_info, source_texts);
        if (!info) return nullptr;
        // A view into the message argument, which stays alive until the call returns; `place` gets
        // it without a copy.
        std::string_view text(message, static_cast<std::size_t>(message_size));
        // The message may come as it was raised or already bare: "Failed to compile module: X" and
        // "X" both reach `place` as "X". The prefix is taken off once, and only at the start.
        if (text.starts_with(kCompileFailure)) text.remove_prefix(kCompileFailure.size());
        return place(*info, text);
    });
}

// (source index, start, end) of the code a failed compile's error concerns,
// or None; `message` is the failure's text as the compile raised it.
PyObject* nk_locate_compile_failure(PyObject*, PyObject* args, PyObject* kwargs) {
    return place_compile_failure_call(
        args, kwargs, "Os#:_nk_locate_compile_failure",
        [](const nkcore::ModuleCompileInfo& info, std::string_view text) -> PyObject* {
            const std::optional<nkcore::SourcePlace> place = nkcore::place_compile_failure(info, text);
            // None is a normal answer, saying that no place was found. Null is kept for a raised
            // exception.
            if (!place) Py_RETURN_NONE;
            // The n format reads a Py_ssize_t from the variable arguments, where nothing converts
            // the type, so each value is cast to exactly that.
            return Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(place->source), static_cast<Py_ssize_t>(place->start),
                                 static_cast<Py_ssize_t>(place->end));
        });
}

// A list of the items `convert` makes of `values`; null with an exception set
// when one fails.
template <class T, class Convert>
PyObject* list_of(const std::vector<T>& values, Convert convert) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    // Each item must be a new reference, because the list takes it over; a converter that returned
    // a borrowed one would leave the object with one reference too few.
    for (std::size_t k = 0; k < values.size(); ++k) {
        PyObject* item = convert(values[k]);
        // Leaving half way is allowed: the slots not yet filled are still null, which the list's
        // deallocation accepts, and the items already stored are released with it.
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);  // steals the item
    }
    return list.release();
}

PyObject* source_name(const nkcore::SourceName& name) {
    // The s# format builds a str from pointer and length and copies the bytes, so the tuple does
    // not depend on the engine's result once it is made.
    return Py_BuildValue("(s#nn)", name.text.data(), static_cast<Py_ssize_t>(name.text.size()),
                         static_cast<Py_ssize_t>(name.start), static_cast<Py_ssize_t>(name.end));
}

// As _nk_locate_compile_failure, with the source's names of the numbered
// registers and labels of the function the code belongs to: (source index,
// start, end, registers, read registers, labels), each list holding
// (name, start, end) by number.
PyObject* nk_locate_compile_failure_names(PyObject*, PyObject* args, PyObject* kwargs) {
    return place_compile_failure_call(
        args, kwargs, "Os#:_nk_locate_compile_failure_names",
        [](const nkcore::ModuleCompileInfo& info, std::string_view text) -> PyObject* {
            // The result nests the plain location in its `place` member, beside the three lists of
            // names.
            const std::optional<nkcore::NamedFailurePlace> place = nkcore::place_compile_failure_with_names(info, text);
            if (!place) Py_RETURN_NONE;
            PyRef registers = PyRef::steal(list_of(place->registers, source_name));
            PyRef read_registers = PyRef::steal(list_of(place->read_registers, source_name));
            PyRef labels = PyRef::steal(list_of(place->labels, source_name));
            if (!registers || !read_registers || !labels) return nullptr;
            // The O format adds a reference of its own for the tuple, so the three PyRefs still
            // release theirs when the body ends. With N, which takes the reference over, they
            // would release it once too often.
            return Py_BuildValue("(nnnOOO)", static_cast<Py_ssize_t>(place->place.source),
                                 static_cast<Py_ssize_t>(place->place.start), static_cast<Py_ssize_t>(place->place.end),
                                 registers.get(), read_registers.get(), labels.get());
        });
}

// ([token member names], [(keyword, member, shown)]): the grammar's words as
// syntax errors show them.
PyObject* nk_grammar_words(PyObject*, PyObject*) {
    return guard_entry("Failed to list the grammar's words: ", []() -> PyObject* {
        const nkcore::GrammarWords words = nkcore::grammar_words();
        PyRef kinds = PyRef::steal(list_of(words.token_kinds, [](const std::string& kind) { return new_str(kind); }));
        PyRef keywords = PyRef::steal(list_of(words.keywords, [](const nkcore::GrammarWords::Keyword& k) {
            // Each s# consumes a pointer and a Py_ssize_t, so three strings need six arguments, in
            // the order keyword, member, shown text.
            return Py_BuildValue("(s#s#s#)", k.word.data(), static_cast<Py_ssize_t>(k.word.size()), k.kind.data(),
                                 static_cast<Py_ssize_t>(k.kind.size()), k.shown.data(),
                                 static_cast<Py_ssize_t>(k.shown.size()));
        }));
        if (!kinds || !keywords) return nullptr;
        // As with the lists of names, the tuple takes its own references and the PyRefs drop
        // theirs.
        return Py_BuildValue("(OO)", kinds.get(), keywords.get());
    });
}

// ---- warnings --------------------------------------------------------------

PyObject* new_note(const nkcore::SourceNote& note) {
    // The text becomes a str first, so that a failed conversion returns before the tuple is built.
    PyRef message = PyRef::steal(new_str(note.message));
    if (!message) return nullptr;
    return Py_BuildValue("(nnnO)", static_cast<Py_ssize_t>(note.place.source),
                         static_cast<Py_ssize_t>(note.place.start), static_cast<Py_ssize_t>(note.place.end),
                         message.get());
}

PyObject* new_warning(const nkcore::SourceWarning& warning) {
    // A note that cannot be converted fails its warning, and through list_of the whole result, so
    // Python gets either the complete list or an exception.
    PyRef notes = PyRef::steal(list_of(warning.notes, new_note));
    if (!notes) return nullptr;
    PyRef name = PyRef::steal(new_str(warning.name));
    PyRef message = PyRef::steal(new_str(warning.message));
    if (!name || !message) return nullptr;
    const nkcore::SourcePlace& place = warning.place;
    // Python reads these items by position: name, source index, start, end, message, notes. A
    // change of order has to be made in the docstring of _nk_lint_sources as well.
    return Py_BuildValue("(OnnnOO)", name.get(), static_cast<Py_ssize_t>(place.source),
                         static_cast<Py_ssize_t>(place.start), static_cast<Py_ssize_t>(place.end), message.get(),
                         notes.get());
}

// The warnings of sources that compile: a list of (name, source index,
// start, end, message, notes), each note (source index, start, end, message).
PyObject* nk_lint_sources(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"compile_info", nullptr};
    PyObject* compile_info = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_nk_lint_sources", const_cast<char**>(keywords), &compile_info))
        return nullptr;
    return guard_entry("Failed to look for warnings: ", [&]() -> PyObject* {
        std::vector<PyRef> source_texts;
        std::optional<nkcore::ModuleCompileInfo> info = compile_info_argument(compile_info, source_texts);
        if (!info) return nullptr;
        // The engine hands the warnings over as a plain list with no error to unwrap. The
        // temporary lives until list_of has returned, and sources without warnings give an empty
        // list.
        return list_of(nkcore::lint_compile_sources(*info), new_warning);
    });
}

PyObject* nk_load_module(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance", "module_data", nullptr};
    PyObject* instance_arg = nullptr;
    PyObject* module_data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:_nk_load_module", const_cast<char**>(keywords), &instance_arg,
                                     &module_data))
        return nullptr;
    static constexpr const char* failure = "Failed to load compiled module: ";
    return guard_entry(failure, [&]() -> PyObject* {
        const nkcore::InstanceRef* held = instance_argument(instance_arg);
        // The || stops after a bad instance, so the second check cannot raise over the exception
        // already pending.
        if (!held || !module_data_argument(module_data)) return nullptr;
        nkcore::InstanceRef instance = *held;
        // This reference keeps the buffer behind bytes_view in place until the body returns.
        PyRef data = PyRef::borrow(module_data);  // immutable; read in place
        nkcore::NkResult<nkcore::ModuleKey> loaded = nkcore::load_module(instance, bytes_view(data.get()));
        if (!loaded.ok()) return raise_engine_error(failure, loaded.error());
        // The Module gets a weak reference to the instance, so holding a Module does not keep its
        // instance alive; the Instance object has to be held for that.
        return wrap_module(loaded.value(), instance);
    });
}

// A tool that reads a container alone (no instance): parses the one
// `module_data` argument, runs `tool` on its bytes and converts a success
// with `to_python`; a failure raises RuntimeError "{failure}{error}".
template <class Tool, class ToPython>
PyObject* container_tool(PyObject* args, PyObject* kwargs, const char* format, const char* failure, Tool tool,
                         ToPython to_python) {
    static const char* keywords[] = {"module_data", nullptr};
    PyObject* module_data = nullptr;
    // `format` must hold a single O, because one pointer is passed; the tools differ in the
    // function name after the colon.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &module_data)) return nullptr;
    return guard_entry(failure, [&]() -> PyObject* {
        if (!module_data_argument(module_data)) return nullptr;
        PyRef data = PyRef::borrow(module_data);
        // The result type is left open so that tools with different values can share this code. It
        // needs ok(), error() and value(), and to_python must accept what value() gives and return
        // a new reference or null with an exception set.
        auto result = tool(bytes_view(data.get()));
        if (!result.ok()) return raise_engine_error(failure, result.error());
        return to_python(result.value());
    });
}

PyObject* nk_disassemble_module(PyObject*, PyObject* args, PyObject* kwargs) {
    // The argument check, the lifetime of the bytes and the error prefix are handled in
    // container_tool; what is left here is the choice of tool and turning its text into a str.
    return container_tool(args, kwargs, "O:_nk_disassemble_module",
                          "Failed to disassemble module: ", nkcore::disassemble_module,
                          [](const std::string& text) { return new_str(text); });
}

PyObject* nk_module_function_names(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto to_list = [](const std::vector<std::optional<std::string>>& names) -> PyObject* {
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
        if (!list) return nullptr;
        for (std::size_t k = 0; k < names.size(); ++k) {
            // A function without a name still takes up its slot, so position k in the list stays
            // the position k the engine reported.
            PyObject* item = new_optional_str(names[k]);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);  // steals the item
        }
        return list.release();
    };
    return container_tool(args, kwargs, "O:_nk_module_function_names",
                          "Failed to read module: ", nkcore::module_function_names, to_list);
}

PyObject* nk_inspect_module(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"module_data", nullptr};
    PyObject* module_data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_nk_inspect_module", const_cast<char**>(keywords), &module_data))
        return nullptr;
    static constexpr const char* failure = "Failed to inspect module: ";
    return guard_entry(failure, [&]() -> PyObject* {
        if (!module_data_argument(module_data)) return nullptr;
        PyRef data = PyRef::borrow(module_data);
        // inspect_container returns the finished Python object and is handed the error prefix, so
        // there is no engine result to unwrap here as in container_tool.
        return inspect_container(bytes_view(data.get()), failure);
    });
}

PyObject* factorial(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"n", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:factorial", const_cast<char**>(keywords), &arg)) return nullptr;
    std::uint64_t n = 0;
    if (!u64_argument(arg, n)) return nullptr;
    // 0 and 1 never enter the loop and give 1.
    std::uint64_t result = 1;
    // However large n is, the loop ends by k = 21: 20! is 2432902008176640000 and fits 64 bits,
    // while 21! does not and raises OverflowError. So k never comes near the point where it could
    // wrap.
    for (std::uint64_t k = 2; k <= n; ++k)
        if (__builtin_mul_overflow(result, k, &result)) return integer_overflow();
    return PyLong_FromUnsignedLongLong(result);
}

PyObject* fibonacci(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"n", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:fibonacci", const_cast<char**>(keywords), &arg)) return nullptr;
    std::uint64_t n = 0;
    if (!u64_argument(arg, n)) return nullptr;
    if (n == 0) return PyLong_FromUnsignedLongLong(0);
    // Each round also computes the next number, so F(92) is the last result:
    // F(93) fits but F(94), computed alongside it, does not.
    std::uint64_t previous = 0, current = 1;
    // After round i, previous is F(i + 1) and current is F(i + 2). For n = 5, previous runs
    // through 1, 1, 2, 3, 5 and the last is returned. A huge n does not run long, because the
    // addition overflows in the round with i = 92.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t next = 0;
        if (__builtin_add_overflow(current, previous, &next)) return integer_overflow();
        previous = current;
        current = next;
    }
    return PyLong_FromUnsignedLongLong(previous);
}

// ---- measuring ------------------------------------------------------------

PyObject* nk_start_phase_timing(PyObject*, PyObject*) {
    // Timing belongs to the calling thread, so the matching nk_stop_phase_timing has to be called
    // on the same one.
    nkcore::start_phase_timing();
    Py_RETURN_NONE;
}

// [(phase name, CPU seconds)] in the order the phases first ran.
PyObject* nk_stop_phase_timing(PyObject*, PyObject*) {
    const std::vector<nkcore::PhaseCpuTime> phases = nkcore::stop_phase_timing();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(phases.size())));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < phases.size(); ++k) {
        const std::string_view name = phases[k].name;
        // Nanoseconds turn into seconds as a double, so 1500000 becomes 0.0015. The name is copied
        // into a new str.
        PyObject* item = Py_BuildValue("(s#d)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                       static_cast<double>(phases[k].nanoseconds) * 1e-9);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);  // steals the item
    }
    return list.release();
}

PyObject* nk_set_helpers_enabled(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"enabled", nullptr};
    // The p format accepts an object of any type and stores its truth value as 0 or 1, so None or
    // an empty list switches the helpers off. It writes an int, which is why this is not a bool.
    int enabled = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "p:_nk_set_helpers_enabled", const_cast<char**>(keywords), &enabled))
        return nullptr;
    // This setting is shared by the whole process, so it also affects calls made from other
    // threads and with other instances.
    nkcore::set_helpers_enabled(enabled != 0);
    Py_RETURN_NONE;
}

// The method table stores two-parameter function pointers, while functions that take keywords have
// three; the flags beside an entry tell the interpreter which form to call. Casting by way of void
// (*)() keeps compilers from warning about the mismatched signatures.
template <auto Function>
PyCFunction as_cfunction() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

}  // namespace

// The flags have to match the function behind as_cfunction, because the cast hides a mismatch from
// the compiler: METH_VARARGS | METH_KEYWORDS for three parameters, METH_NOARGS for two. In a
// docstring, the part up to the line with -- is the signature Python's introspection reads, so its
// name and parameters should follow the keyword list of the function. The entry of nulls ends the
// table.
PyMethodDef module_functions[] = {
    {"_nk_create_instance", as_cfunction<nk_create_instance>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_create_instance(instance_create_info)\n--\n\n"
     "Creates a new Nimbrask instance from the validated Python dataclasses."},
    {"_nk_compile_module", as_cfunction<nk_compile_module>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_compile_module(instance, compile_info)\n--\n\n"
     "Compiles a list of source modules into a compiled module."},
    {"_nk_load_module", as_cfunction<nk_load_module>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_load_module(instance, module_data)\n--\n\n"
     "Loads a compiled module into the given instance."},
    {"factorial", as_cfunction<factorial>(), METH_VARARGS | METH_KEYWORDS,
     "factorial(n)\n--\n\nComputes the factorial of a number."},
    {"fibonacci", as_cfunction<fibonacci>(), METH_VARARGS | METH_KEYWORDS,
     "fibonacci(n)\n--\n\nComputes the fibonacci of a number."},
    {"_nk_disassemble_module", as_cfunction<nk_disassemble_module>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_disassemble_module(module_data)\n--\n\n"
     "Prints the module of a compiled module container as assembly text."},
    {"_nk_module_function_names", as_cfunction<nk_module_function_names>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_module_function_names(module_data)\n--\n\n"
     "The names of the functions of a compiled module container, in UUID order (None for an unnamed one)."},
    {"_nk_locate_compile_failure", as_cfunction<nk_locate_compile_failure>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_locate_compile_failure(compile_info, message)\n--\n\n"
     "Where a failed compile went wrong: (source index, start byte, end byte) of the code its error concerns, "
     "or None."},
    {"_nk_locate_compile_failure_names", as_cfunction<nk_locate_compile_failure_names>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_locate_compile_failure_names(compile_info, message)\n--\n\n"
     "As _nk_locate_compile_failure, with the source's own names of the numbered registers and labels of the "
     "function concerned: (source index, start, end, registers, read_registers, labels), each list holding "
     "(name, start byte, end byte) by number; or None."},
    {"_nk_grammar_words", nk_grammar_words, METH_NOARGS,
     "_nk_grammar_words()\n--\n\n"
     "The grammar's words as syntax errors show them: ([token member names], [(keyword, member, shown)])."},
    {"_nk_inspect_module", as_cfunction<nk_inspect_module>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_inspect_module(module_data)\n--\n\n"
     "The records of a compiled module container as tuples: (source names, functions, external functions, "
     "types), functions in UUID order."},
    {"_nk_lint_sources", as_cfunction<nk_lint_sources>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_lint_sources(compile_info)\n--\n\n"
     "Warnings about sources that compile: (name, source index, start byte, end byte, message, notes), each note "
     "(source index, start byte, end byte, message)."},
    {"_nk_start_phase_timing", as_cfunction<nk_start_phase_timing>(), METH_NOARGS,
     "_nk_start_phase_timing()\n--\n\n"
     "Starts timing the phases of the engine calls this thread makes (restarting drops what was timed)."},
    {"_nk_stop_phase_timing", as_cfunction<nk_stop_phase_timing>(), METH_NOARGS,
     "_nk_stop_phase_timing()\n--\n\n"
     "Stops timing and returns [(phase, CPU seconds)] in the order the phases first ran; work on helper "
     "threads is not counted."},
    {"_nk_set_helpers_enabled", as_cfunction<nk_set_helpers_enabled>(), METH_VARARGS | METH_KEYWORDS,
     "_nk_set_helpers_enabled(enabled)\n--\n\n"
     "Switches the engine's helper threads on or off for the process; results are the same either way."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace nkpi_sys
