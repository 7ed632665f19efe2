/*
 * Lets a test see a record as a list of entries and compare it with what the real text and binary
 * serializers produce. WriteRecord drives the collecting and writing passes in their required
 * order, and Record does so into a RecordingProcessor with fresh tables. DecodeText splits a text
 * record into pairs, while BinaryAsText replays binary data through a TextRecordSerializer, using
 * recorded entries as its layout. The decoders report trouble as test failures and carry on where
 * they can.
 */
#pragma once
// Test-only tools for records: a processor that keeps every call (kind, key, value text), the two
// passes of a record over one struct, stand-in host pointers, and decoders that read test records
// back (nothing in the system does).

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standalone/operators/paramserializer.h"
#include "standalone/serialization/recordserialization.h"

namespace recordtesting {

namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
namespace Ser = Tavrin::Plugins::Kavrilon::Standalone::Serialization;

struct Entry {
    char kind;  // s f i u h b y
    // Empty when the processor was called with a null key, which differs from an empty string.
    std::optional<std::string> key;
    std::string value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Stores each call in the order it arrives. The keys flag only answers HasKeys; the processor
// itself drops no key, so whatever the serializer passes to a keyless processor shows up in the
// entries.
class RecordingProcessor final : public Ser::IRecordSerializationProcessor {
public:
    explicit RecordingProcessor(bool keys) : keys_(keys) {}
    Ser::Direction GetDirection() const override { return Ser::Direction::Serialization; }
    bool HasKeys() const override { return keys_; }
    void ProcessString(const char* key, std::string& v) override { Add('s', key, v); }
    // Uses the precise form that the tests expect in text records too, where 2 reads "2.0", so
    // entries and text lines can be compared as strings.
    void ProcessFloat(const char* key, float& v) override { Add('f', key, Ser::to_string_precise(v)); }
    void ProcessInt32(const char* key, int32_t& v) override { Add('i', key, std::to_string(v)); }
    void ProcessUInt32(const char* key, uint32_t& v) override { Add('u', key, std::to_string(v)); }
    void ProcessUInt16(const char* key, uint16_t& v) override { Add('h', key, std::to_string(v)); }
    void ProcessBool(const char* key, bool& v) override { Add('b', key, v ? "true" : "false"); }
    void ProcessBytes(const char* key, std::vector<uint8_t>& v) override
    {
        // Two lowercase hex digits per byte, so 1 and 0xAB become "01ab".
        std::string text;
        for (uint8_t byte : v)
            text += fmt::format("{:02x}", byte);
        Add('y', key, text);
    }

    std::vector<Entry> entries;

private:
    void Add(char kind, const char* key, std::string value)
    {
        // Copies the key text, so an entry does not depend on how long the caller keeps its
        // pointer valid.
        entries.push_back({kind, key ? std::optional<std::string>(key) : std::nullopt, std::move(value)});
    }
    bool keys_;
};

// Both passes of a record over one struct: collecting into tables, then writing to processor.
template <class P>
void WriteRecord(P& params, Ser::IRecordSerializationProcessor& processor, Ops::SerializedObjectTables& tables)
{
    // Collecting must come first: the writing pass needs each referenced pointer to be in the
    // tables already.
    Ops::ParamSerializer collect(nullptr, true, &tables);
    SerializeParams(params, collect);
    Ops::ParamSerializer write(&processor, false, &tables);
    SerializeParams(params, write);
}

template <class P>
std::vector<Entry> Record(P& params, bool keys = true)
{
    // New tables for each call make object indices start at 0 and keep records independent of one
    // another.
    Ops::SerializedObjectTables tables;
    RecordingProcessor processor(keys);
    WriteRecord(params, processor, tables);
    return processor.entries;
}

inline std::vector<std::string> KeysOf(const std::vector<Entry>& entries)
{
    std::vector<std::string> keys;
    for (const Entry& e : entries)
        keys.push_back(e.key.value_or("<null>"));
    return keys;
}

template <class P>
std::vector<std::string> Keys(P params)
{
    // The struct arrives by value, so a temporary can be passed although Record needs a mutable
    // reference.
    return KeysOf(Record(params));
}

// Distinct stand-in host objects; only their addresses are used.
inline Texmap* FakeTexture(int n)
{
    // n must lie between 0 and 63. The same n gives the same pointer on each call, which the tests
    // on repeated objects rely on.
    static char storage[64];
    return reinterpret_cast<Texmap*>(&storage[n]);
}
inline const Mesh* FakeMesh(int n)
{
    static char storage[64];
    return reinterpret_cast<const Mesh*>(&storage[n]);
}

// The lines of a text record as key/value pairs.
inline std::vector<std::pair<std::string, std::string>> DecodeText(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a text record ends with a line feed";
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        EXPECT_NE(colon, std::string::npos) << line;
        // Splits at the first colon, so a value may contain colons itself. A line without one
        // fails the check above and comes back whole on both sides.
        lines.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        start = end + 1;
    }
    return lines;
}

// Reads a keyless, sizeless binary record whose value kinds and keys come from a recording of the
// same record, and writes it again as text.
inline std::string BinaryAsText(const std::vector<uint8_t>& data, const std::vector<Entry>& layout)
{
    Ser::TextRecordSerializer text;
    size_t at = 0;
    // Hands out the next n bytes. Past the end it reports a failure and returns zeros, but still
    // moves on, so the final position check fails as well and no read leaves the data.
    auto take = [&](size_t n) {
        EXPECT_LE(at + n, data.size()) << "record ends early";
        std::vector<uint8_t> bytes;
        if (at + n <= data.size())
            bytes.assign(data.begin() + at, data.begin() + at + n);
        at += n;
        bytes.resize(n);
        return bytes;
    };
    // Builds a number from its low byte up: the bytes 2C 01 give 0x012C, which is 300.
    auto little = [&](size_t n) {
        const auto bytes = take(n);
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= uint32_t(bytes[i]) << (8 * i);
        return v;
    };
    // The binary form holds no kinds, so the recording decides how many bytes each value takes. A
    // layout from a different record would misread everything after the first difference.
    for (const Entry& e : layout) {
        const char* key = e.key ? e.key->c_str() : "?";
        switch (e.kind) {
        case 's': {
            // Strings and byte blocks carry a four-byte length in front of their content.
            const auto bytes = take(little(4));
            std::string v(bytes.begin(), bytes.end());
            text.ProcessString(key, v);
            break;
        }
        case 'y': {
            auto v = take(little(4));
            text.ProcessBytes(key, v);
            break;
        }
        case 'f': {
            const uint32_t bits = little(4);
            float v;
            // Moves the bit pattern, not the number: the bytes 00 00 00 3F become 0.5.
            std::memcpy(&v, &bits, 4);
            text.ProcessFloat(key, v);
            break;
        }
        case 'i': {
            int32_t v = static_cast<int32_t>(little(4));
            text.ProcessInt32(key, v);
            break;
        }
        case 'u': {
            uint32_t v = little(4);
            text.ProcessUInt32(key, v);
            break;
        }
        case 'h': {
            uint16_t v = static_cast<uint16_t>(little(2));
            text.ProcessUInt16(key, v);
            break;
        }
        case 'b': {
            // A bool takes one byte; anything but 0 or 1 is reported, then read as true.
            const uint32_t byte = little(1);
            EXPECT_LE(byte, 1u) << key;
            bool v = byte != 0;
            text.ProcessBool(key, v);
            break;
        }
        }
    }
    // Catches values written in addition to the recorded ones, which the loop alone would not
    // notice.
    EXPECT_EQ(at, data.size()) << "bytes left after the last value";
    return text.GetText();
}

}  // namespace recordtesting
