/*
 * Parses the update manifest from strict JSON into an UpdateManifest, from either an object keyed
 * by field name or an array of exactly seven values in field order. ManifestReader moves a
 * StrictJsonReader cursor forward and throws JsonReadFailure with a positioned message at the
 * first problem. read_update_manifest turns that exception into a failed Result. Fields after
 * version may be null, which leaves them nullopt.
 */
#include "update/update_manifest.h"

#include "update/strict_json_reader.h"

namespace kelmor {
namespace {

// The JSON keys of the fields, in field order.
constexpr std::string_view kFieldKeys[kManifestFieldCount] = {"version", "url",       "sha256",      "signature",
                                                              "mac",     "macSha256", "macSignature"};
// Quoted in the length error, e.g. a two-element array gives "invalid length 2, expected struct
// UpdateManifest with 7 elements".
constexpr const char* kArrayExpectation = "struct UpdateManifest with 7 elements";
constexpr const char* kStringExpectation = "a string";

}  // namespace

int manifest_key_index(std::string_view key) {
    for (int i = 0; i < kManifestFieldCount; ++i) {
        if (key == kFieldKeys[i]) return i;
    }
    // The count doubles as the unknown-key marker, so callers test field < kManifestFieldCount
    // before indexing kFieldKeys or given.
    return kManifestFieldCount;
}

namespace {

// The record over the strict JSON steps: the object form (unknown members checked and
// skipped, a repeated field refused) and the array form of exactly seven elements in field
// order.
class ManifestReader {
public:
    explicit ManifestReader(std::string_view text) : json_(text) {}

    UpdateManifest read_document() {
        const auto first = json_.skip_white_space();
        // Empty or all-white-space text fails here.
        if (!first) throw json_.peek_error("EOF while parsing a value");
        UpdateManifest manifest;
        if (*first == '{') {
            json_.eat();
            read_object_members(manifest);
            finish_object();
        } else if (*first == '[') {
            json_.eat();
            read_array_elements(manifest);
            finish_array();
        } else {
            throw JsonReadFailure{json_.invalid_type_of_next(manifest_type_text)};
        }
        // Only white space may follow the closing bracket, so "{...} x" fails here.
        if (json_.skip_white_space()) throw json_.peek_error("trailing characters");
        return manifest;
    }

private:
    // Errors raised by the record itself (duplicate or missing field, wrong length) are
    // positioned after a look for the closing bracket: it is taken when it comes next (in the
    // array form, a comma too).
    [[noreturn]] void record_error_in_object(const std::string& message) {
        if (json_.skip_white_space() == '}') json_.eat();
        throw json_.error(message);
    }
    [[noreturn]] void record_error_in_array(const std::string& message) {
        const auto c = json_.skip_white_space();
        if (c == ']') {
            json_.eat();
        } else if (c == ',') {
            json_.eat();
            json_.skip_white_space();
        }
        throw json_.error(message);
    }

    void read_object_members(UpdateManifest& manifest) {
        // Tracks which known fields have appeared. Only version must be present by the end; the
        // others may stay absent and so nullopt.
        bool given[kManifestFieldCount] = {};
        bool first = true;
        for (;;) {
            auto c = json_.skip_white_space();
            if (c == '}') break;
            // A comma is taken only between members. A leading comma falls to the next branch and
            // then fails as "key must be a string".
            if (c == ',' && !first) {
                json_.eat();
                c = json_.skip_white_space();
            } else if (c) {
                // Two members with no comma between them, e.g. {"a":1 "b":2}, stop here.
                if (!first) throw json_.peek_error("expected `,` or `}`");
                first = false;
            } else {
                throw json_.peek_error("EOF while parsing an object");
            }
            // Reached after a comma, so {"version":"1",} fails as a trailing comma.
            if (c == '}') throw json_.peek_error("trailing comma");
            if (!c) throw json_.peek_error("EOF while parsing a value");
            if (*c != '"') throw json_.peek_error("key must be a string");
            json_.eat();
            const std::string key = json_.read_string_body();
            const int field = manifest_key_index(key);
            // The repeat is refused right after its key, before the colon and value are read.
            if (field < kManifestFieldCount && given[field]) {
                record_error_in_object("duplicate field `" + std::string(kFieldKeys[field]) + "`");
            }
            json_.read_colon();
            // Unknown keys still need a valid JSON value, which is skipped. They may repeat,
            // because given tracks only known fields.
            if (field == kManifestFieldCount) {
                json_.skip_value();
                continue;
            }
            given[field] = true;
            read_field(manifest, field);
        }
        // The loop stopped at '}' without consuming it, so record_error_in_object takes the brace
        // and the error for "{}" is positioned on it.
        if (!given[0]) record_error_in_object("missing field `version`");
    }

    void finish_object() {
        const auto c = json_.skip_white_space();
        if (c == '}') {
            // Consumes the brace that read_object_members stopped at.
            json_.eat();
            return;
        }
        if (c == ',') throw json_.peek_error("trailing comma");
        if (c) throw json_.peek_error("trailing characters");
        throw json_.peek_error("EOF while parsing an object");
    }

    void read_array_elements(UpdateManifest& manifest) {
        // Reads exactly seven elements. A ']' before the seventh is a length error; anything after
        // the seventh is left to finish_array.
        for (int field = 0; field < kManifestFieldCount; ++field) {
            auto c = json_.skip_white_space();
            if (c == ']') {
                record_error_in_array("invalid length " + std::to_string(field) + ", expected " + kArrayExpectation);
            }
            // A leading comma, as in [,"1"], passes to read_field for version and fails there as
            // not a string.
            if (c == ',' && field > 0) {
                json_.eat();
                c = json_.skip_white_space();
            } else if (c) {
                if (field > 0) throw json_.peek_error("expected `,` or `]`");
            } else {
                throw json_.peek_error("EOF while parsing a list");
            }
            // E.g. ["1",] fails here as a trailing comma.
            if (c == ']') throw json_.peek_error("trailing comma");
            if (!c) throw json_.peek_error("EOF while parsing a value");
            read_field(manifest, field);
        }
    }

    void finish_array() {
        const auto c = json_.skip_white_space();
        if (c == ']') {
            json_.eat();
            return;
        }
        // After seven elements, a comma followed by ']' is a trailing comma, and an eighth element
        // is "trailing characters".
        if (c == ',') {
            json_.eat();
            if (json_.skip_white_space() == ']') throw json_.peek_error("trailing comma");
            throw json_.peek_error("trailing characters");
        }
        if (c) throw json_.peek_error("trailing characters");
        throw json_.peek_error("EOF while parsing a list");
    }

    void read_field(UpdateManifest& manifest, int field) {
        // version takes no null: a null there fails in read_string_value as not a string.
        if (field == 0) {
            manifest.version = read_string_value();
            return;
        }
        // Indexed by field number in kFieldKeys order. Slot 0 is never used because version
        // returns above.
        std::optional<std::string>* slots[kManifestFieldCount] = {
            nullptr, &manifest.url, &manifest.sha256, &manifest.signature, &manifest.mac, &manifest.mac_sha256,
            &manifest.mac_signature};
        // A value that starts with n must be the literal null, with its remaining letters matched
        // by read_ident.
        if (json_.skip_white_space() == 'n') {
            json_.eat();
            json_.read_ident("ull");
            *slots[field] = std::nullopt;
            return;
        }
        *slots[field] = read_string_value();
    }

    std::string read_string_value() {
        const auto c = json_.skip_white_space();
        if (!c) throw json_.peek_error("EOF while parsing a value");
        // Numbers, booleans, arrays and objects are refused here, and the message names "a string"
        // as expected.
        if (*c != '"') throw JsonReadFailure{json_.invalid_type_of_next(kStringExpectation)};
        json_.eat();
        return json_.read_string_body();
    }

    StrictJsonReader json_;
};

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view text) {
    try {
        // Each call builds a fresh reader, so parsing always starts at the beginning of text.
        return ManifestReader(text).read_document();
    } catch (JsonReadFailure& failure) {
        return fail(std::move(failure.text));
    }
}

}  // namespace kelmor
