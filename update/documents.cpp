#include "update/documents.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// One field of a record: its JSON key and where its value goes (a text or
// the integer), and optionally whether a value other than null was read.
struct field {
    std::string_view key;
    std::string* text = nullptr;
    int64_t* integer = nullptr;
    bool* present = nullptr;
};

// An exact match first, then one without regard to letter case.
field* findField(std::span<field> fields, std::string_view key) {
    for (field& f : fields) {
        if (f.key == key) return &f;
    }
    for (field& f : fields) {
        if (equalIgnoringCase(f.key, key)) return &f;
    }
    return nullptr;
}

// SAX events of one JSON value into the fields. Only the members of a
// top-level object fill fields; deeper values are parsed and dropped. A value
// of the wrong type is remembered and reported once the whole value has been
// read, so a syntax error anywhere in it takes precedence.
struct documentReader {
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    std::span<field> fields;
    int depth = 0;             // containers open around the next value
    field* member = nullptr;   // the field the next member value fills
    std::optional<Error> typeError{};
    std::optional<Error> syntaxError{};

    void wrongType(std::string text) {
        if (!typeError) typeError = Error{std::move(text)};
    }
    void wrongTypeFor(const field& f) {
        wrongType("json: \"" + std::string(f.key) + "\" is not " +
                  (f.text ? "a string" : "an integer"));
    }

    // A scalar member value: assign runs when it fills a field.
    template <class Assign>
    bool scalar(bool nullValue, Assign assign) {
        if (depth == 0 && !nullValue) wrongType("json: not an object");
        if (depth == 1 && member) {
            assign(*member);
            if (member->present) *member->present = !nullValue;
        }
        member = nullptr;
        return true;
    }

    bool null() {
        return scalar(true, [](field& f) {
            if (f.text) f.text->clear();
            if (f.integer) *f.integer = 0;
        });
    }
    bool string(string_t& s) {
        return scalar(false, [&](field& f) {
            if (!f.text) return wrongTypeFor(f);
            *f.text = std::move(s);
        });
    }
    bool number_integer(number_integer_t n) {
        return scalar(false, [&](field& f) {
            if (!f.integer) return wrongTypeFor(f);
            *f.integer = n;
        });
    }
    bool number_unsigned(number_unsigned_t n) {
        return scalar(false, [&](field& f) {
            if (!f.integer || n > number_unsigned_t(std::numeric_limits<int64_t>::max()))
                return wrongTypeFor(f);
            *f.integer = static_cast<int64_t>(n);
        });
    }
    // Fractions, exponents and integers beyond 64 bits all arrive here.
    bool number_float(number_float_t, const string_t&) { return other(); }
    bool boolean(bool) { return other(); }
    bool binary(binary_t&) { return other(); }
    bool other() {
        return scalar(false, [&](field& f) { wrongTypeFor(f); });
    }

    bool start_object(size_t) { return open(false); }
    bool start_array(size_t) { return open(true); }
    bool open(bool array) {
        if (depth == 0 && array) wrongType("json: not an object");
        if (depth == 1 && member) wrongTypeFor(*member);
        member = nullptr;
        ++depth;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool close() {
        --depth;
        return true;
    }
    bool key(string_t& k) {
        if (depth == 1) member = findField(fields, k);
        return true;
    }

    // Our own short text: the parser's message may quote raw body bytes.
    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        bool atEnd = std::string_view(ex.what()).find("end of input") != std::string_view::npos;
        syntaxError = Error{atEnd ? std::string("json: unexpected end of input")
                                  : "json: syntax error at byte " + std::to_string(position)};
        return false;
    }
};

Status readDocument(std::string_view body, std::span<field> fields) {
    // The parser would skip a byte-order mark silently; only white space may
    // come before the value.
    if (body.starts_with("\xEF\xBB\xBF")) return Error{"json: byte-order mark before the value"};
    documentReader reader{.fields = fields};
    // Not strict: the first value is read and whatever follows is ignored.
    json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, false);
    if (reader.syntaxError) return *reader.syntaxError;
    if (reader.typeError) return *reader.typeError;
    return {};
}

// A name that stays inside the directory it is joined to.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

Result<versionInfo> readVersionInfo(std::string_view body) {
    versionInfo v;
    field fields[] = {
        {.key = "version", .text = &v.Version},
        {.key = "sha256", .text = &v.SHA256},
        {.key = "size", .integer = &v.Size},
    };
    if (Status s = readDocument(body, fields); !s) return s.error();
    return v;
}

Result<manifest> readManifest(std::string_view body) {
    manifest m;
    field fields[] = {
        {.key = "version", .text = &m.Version},
        {.key = "pack", .text = &m.Pack},
        {.key = "sha256", .text = &m.SHA256},
        {.key = "size", .integer = &m.Size},
        {.key = "exe", .text = &m.Exe},
        {.key = "files", .text = &m.Files},
        {.key = "files_sha256", .text = &m.FilesSHA256},
    };
    if (Status s = readDocument(body, fields); !s) return s.error();
    return m;
}

Result<documentStamp> readStamp(std::string_view body) {
    documentStamp stamp;
    bool hasSerial = false;
    field fields[] = {
        {.key = "document", .text = &stamp.Document},
        {.key = "serial", .integer = &stamp.Serial, .present = &hasSerial},
    };
    if (Status s = readDocument(body, fields); !s) return s.error();
    stamp.HasSerial = hasSerial;
    return stamp;
}

Status checkManifest(const manifest& m) {
    // "." and ".." joined to the data directory would name the directory
    // itself or its parent, and the download would write beside it.
    if (!plainName(m.Pack) || !plainName(m.Exe) || m.SHA256.size() != 64)
        return Error{"manifest: invalid"};
    return {};
}

bool hasFileIndex(const manifest& m) {
    return plainName(m.Files) && m.FilesSHA256.size() == 64 &&
           m.FilesSHA256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
