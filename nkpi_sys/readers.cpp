/*
 * Converts Python objects into the engine's records, from single numbers and strings up to whole
 * create and compile infos. The record readers fetch attributes by interned name through
 * read_field and pass each value to a smaller reader; lists go through read_sequence, which relies
 * on sequence_length and sequence_item here. The first failure stops the read, and each record
 * level it passes through wraps the error in a TypeError naming the field. Most text is copied,
 * but source data is lent as a view, so its str objects are collected in `keep`.
 */
#include "nkpi_sys/readers.hpp"

#include <limits>

#include "nkpi_sys/names.hpp"
#include "nkpi_sys/opaque_loaders.hpp"

namespace nkpi_sys {

namespace {

// The interpreter's integer conversion (index protocol), then a range check.
bool read_unsigned(PyObject* value, unsigned long long max, const char* c_type_name, unsigned long long& out) {
    // Accepts an int or an object with `__index__`; a float is refused here with TypeError rather
    // than truncated.
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return false;
    const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones value is both the error marker and a legitimate result, so the pending
    // exception decides. Negative numbers and those beyond 64 bits fail here with the
    // interpreter's own OverflowError.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    // For a 16-bit field 65535 passes and 65536 is refused, so the callers' narrowing casts lose
    // nothing.
    if (number > max) {
        raise_error(PyExc_OverflowError, std::string("Python int too large to convert to C ") + c_type_name);
        return false;
    }
    out = number;
    return true;
}

// Returns a borrowed reference, which callers must not release, or null with an exception set.
PyObject* sequence_abc() {
    // Looked up once; kept for the life of the process.
    static PyObject* abc = nullptr;
    // A failed lookup leaves `abc` null, so the next call tries again.
    if (!abc) {
        PyRef module = PyRef::steal(PyImport_ImportModule("collections.abc"));
        if (!module) return nullptr;
        abc = PyObject_GetAttrString(module.get(), "Sequence");
    }
    return abc;
}

bool read_extension_list(PyObject* value, nkcore::OpaqueList& out) {
    return read_sequence(value, out, [](PyObject* element, std::unique_ptr<nkcore::OpaqueObject>& item) {
        // A null item means the loader failed with its exception set; returning false ends the
        // list at that element.
        item = load_opaque_object(element);
        return item != nullptr;
    });
}

}  // namespace

bool read_u16(PyObject* value, std::uint16_t& out) {
    unsigned long long number = 0;
    if (!read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "unsigned short", number)) return false;
    out = static_cast<std::uint16_t>(number);
    return true;
}

bool read_u32(PyObject* value, std::uint32_t& out) {
    unsigned long long number = 0;
    if (!read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "unsigned int", number)) return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

namespace {

// The UTF-8 text of a str, owned by the str; nothing (with an error set) for
// anything else.
std::optional<std::string_view> str_text(PyObject* value) {
    if (!PyUnicode_Check(value)) {
        raise_error(PyExc_TypeError, object_type_name(value) + " cannot be converted to 'str'");
        return std::nullopt;
    }
    // The explicit size keeps embedded NUL characters. Text with no UTF-8 form, such as a lone
    // surrogate, fails with the exception already set.
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace

bool read_str(PyObject* value, std::string& out) {
    const std::optional<std::string_view> text = str_text(value);
    // Copies the text, so `out` does not depend on the str afterwards; on failure `out` keeps its
    // old value.
    if (text) out.assign(*text);
    return text.has_value();
}

bool read_optional_str(PyObject* value, std::optional<std::string>& out) {
    if (value == Py_None) {
        out.reset();
        return true;
    }
    // Read into a local first, so a failed read leaves `out` as it was.
    std::string text;
    if (!read_str(value, text)) return false;
    out = std::move(text);
    return true;
}

Py_ssize_t sequence_length(PyObject* value) {
    // Must come before the sequence check, which a str passes: "abc" would otherwise be read as
    // three one-letter elements.
    if (PyUnicode_Check(value)) {
        raise_error(PyExc_TypeError, "a str cannot be read as a list");
        return -1;
    }
    if (!PySequence_Check(value)) {
        // Second chance for types without the C-level sequence protocol that are registered as a
        // Sequence. A dict or a set fails both tests and gets the TypeError.
        PyObject* abc = sequence_abc();
        if (!abc) return -1;
        const int is_sequence = PyObject_IsInstance(value, abc);
        if (is_sequence < 0) return -1;
        if (!is_sequence) {
            raise_error(PyExc_TypeError, object_type_name(value) + " cannot be converted to a sequence");
            return -1;
        }
    }
    // Also gives -1 with an exception set when the object's own length call fails, so callers need
    // one test for all errors.
    return PyObject_Size(value);
}

PyObject* sequence_item(PyObject* value, Py_ssize_t index) {
    // The same test as in sequence_length picks the access route; objects accepted there through
    // the abstract class are indexed with a Python int as key.
    if (PySequence_Check(value)) return PySequence_GetItem(value, index);
    PyRef key = PyRef::steal(PyLong_FromSsize_t(index));
    return key ? PyObject_GetItem(value, key.get()) : nullptr;
}

bool read_version_info(PyObject* object, nkcore::VersionInfo& out) {
    const AttributeNames* n = attribute_names();
    if (!n) return false;
    constexpr std::string_view record = "VersionInfo";
    // The && chain stops at the first bad field, leaving earlier ones already written to `out`. A
    // minor of 70000 raises OverflowError in read_u16, which becomes the cause of the TypeError
    // for VersionInfo.minor.
    return read_field(object, n->major, record, "major", [&](PyObject* v) { return read_u16(v, out.major); }) &&
           read_field(object, n->minor, record, "minor", [&](PyObject* v) { return read_u16(v, out.minor); }) &&
           read_field(object, n->patch, record, "patch", [&](PyObject* v) { return read_u16(v, out.patch); });
}

bool read_application_info(PyObject* object, nkcore::ApplicationInfo& out) {
    const AttributeNames* n = attribute_names();
    if (!n) return false;
    constexpr std::string_view record = "ApplicationInfo";
    // A bad version number is wrapped twice: first as the VersionInfo field, then as
    // ApplicationInfo.application_version.
    return read_field(object, n->application_version, record, "application_version",
                      [&](PyObject* v) { return read_version_info(v, out.application_version); }) &&
           read_field(object, n->application_name, record, "application_name",
                      [&](PyObject* v) { return read_str(v, out.application_name); }) &&
           read_field(object, n->engine_version, record, "engine_version",
                      [&](PyObject* v) { return read_version_info(v, out.engine_version); }) &&
           read_field(object, n->engine_name, record, "engine_name",
                      [&](PyObject* v) { return read_str(v, out.engine_name); });
}

bool read_module_source_type(PyObject* object, nkcore::ModuleSourceType& out) {
    std::uint32_t value = 0;
    if (!read_u32(object, value)) return false;
    // Checked before the enum is assigned, so `out` never receives a number that names no accepted
    // source type.
    if (value != static_cast<std::uint32_t>(nkcore::ModuleSourceType::Assembly)) {
        raise_error(PyExc_ValueError, "Invalid ModuleSourceType value: " + std::to_string(value));
        return false;
    }
    out = nkcore::ModuleSourceType::Assembly;
    return true;
}

// A str's UTF-8 text, lent: `keep` holds the string so that the view stays
// valid even if Python code run during the call (a log callback) drops the
// record's own reference.
bool read_borrowed_str(PyObject* value, std::optional<std::string_view>& out, std::vector<PyRef>& keep) {
    out = str_text(value);
    // The view points into the str object itself, not into the vector, so it stays valid when
    // `keep` grows and moves its references.
    if (out) keep.push_back(PyRef::borrow(value));
    return out.has_value();
}

bool read_module_source_info(PyObject* object, nkcore::ModuleSourceInfo& out, std::vector<PyRef>& keep) {
    const AttributeNames* n = attribute_names();
    if (!n) return false;
    constexpr std::string_view record = "ModuleSourceInfo";
    return read_field(object, n->source_type, record, "source_type",
                      [&](PyObject* v) { return read_module_source_type(v, out.source_type); }) &&
           read_field(object, n->filename, record, "filename",
                      [&](PyObject* v) { return read_optional_str(v, out.filename); }) &&
           read_field(object, n->data, record, "data",
                      [&](PyObject* v) { return read_borrowed_str(v, out.borrowed_data, keep); });
}

// On failure `keep` may already hold strings of the sources read so far. The caller owns it either
// way and must destroy it with the interpreter lock held, since that drops references.
std::optional<nkcore::ModuleCompileInfo> read_module_compile_info(PyObject* object, std::vector<PyRef>& keep) {
    const AttributeNames* n = attribute_names();
    if (!n) return std::nullopt;
    nkcore::ModuleCompileInfo info;
    // Binds `keep` so that the reader fits the two-argument form read_sequence calls.
    auto read_source = [&](PyObject* element, nkcore::ModuleSourceInfo& source) {
        return read_module_source_info(element, source, keep);
    };
    if (!read_field(object, n->sources, "ModuleCompileInfo", "sources",
                    [&](PyObject* v) { return read_sequence(v, info.sources, read_source); }))
        return std::nullopt;
    return info;
}

std::optional<nkcore::InstanceCreateInfo> read_instance_create_info(PyObject* object) {
    const AttributeNames* n = attribute_names();
    if (!n) return std::nullopt;
    constexpr std::string_view record = "InstanceCreateInfo";
    nkcore::InstanceCreateInfo info;
    // Nested readers fill `info` in place; a failure discards the partly filled record, so callers
    // get a complete one or none.
    const bool ok =
        read_field(object, n->application_info, record, "application_info",
                   [&](PyObject* v) { return read_application_info(v, info.application_info); }) &&
        read_field(object, n->enabled_extensions, record, "enabled_extensions",
                   [&](PyObject* v) { return read_sequence(v, info.enabled_extensions, read_str); }) &&
        read_field(object, n->node_id, record, "node_id", [&](PyObject* v) { return read_u32(v, info.node_id); }) &&
        read_field(object, n->ext, record, "ext", [&](PyObject* v) {
            // The list is one wrapped value with a field error of its own.
            return read_extension_list(v, info.ext) || raise_field_error("OpaqueList", "0");
        });
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace nkpi_sys
