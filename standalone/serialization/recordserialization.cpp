/*
 * Writes keyed values one after another as a record, either as text lines or as packed bytes. Text
 * values are formatted first and then pass through AppendLine; binary values pass through
 * WriteFixed or WriteCounted, which put out the optional key and then claim room with Grow. Each
 * serializer appends to a buffer of its own, so the order of the Process calls is the layout of
 * the record. The checks on a value and its key run before its first byte is appended, so a failed
 * check leaves the earlier record intact.
 */
#include "standalone/serialization/recordserialization.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Serialization {

std::string to_string_precise(float value)
{
    // NaN is unequal even to itself, so it could never pass the read-back test below.
    TAVRIN_CHECK_LOGIC(std::isfinite( value ));
    // Fixed notation of FLT_MAX with 20 decimals needs 39 + 1 + 20 characters and a sign.
    char buffer[96];
    std::to_chars_result formatted{};
    for (int precision = 1; precision <= 20; ++precision) {
        formatted = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                  std::chars_format::fixed, precision);
        TAVRIN_CHECK_LOGIC(formatted.ec == std::errc());
        float parsed = 0.0f;
        const auto read = std::from_chars(buffer, formatted.ptr, parsed, std::chars_format::fixed);
        // For 1e-25f each text reads back as zero, so the loop runs out and twenty zero decimals
        // are returned.
        if (read.ec == std::errc() && parsed == value)
            break;
    }
    // Past precision 20 the last text stands, as the format keeps it.
    return std::string(buffer, formatted.ptr);
}

// Nothing is escaped, so a line splits at its first colon: a value may hold colons, a key should
// not.
void TextRecordSerializer::AppendLine(const char* key, const char* value, size_t size)
{
    TAVRIN_CHECK_LOGIC(key != nullptr);
    text_.append(key);
    text_.push_back(':');
    text_.append(value, size);
    text_.push_back('\n');
}

void TextRecordSerializer::ProcessString(const char* key, std::string& value)
{
    TAVRIN_CHECK_LOGIC(value.find_first_of("\r\n") == std::string::npos,
                       "The text record value \"{}\" holds a line break", key ? key : "");
    AppendLine(key, value.data(), value.size());
}

void TextRecordSerializer::ProcessFloat(const char* key, float& value)
{
    const std::string text = to_string_precise(value);
    AppendLine(key, text.data(), text.size());
}

namespace recordserialization_detail {

// The longest 32-bit text, "-2147483648", has 11 characters, so to_chars cannot run out of room
// here.
template <class T>
std::string DecimalText(T value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Strings and byte arrays carry an int32-sized count, as a byte span does.
void CheckSpanSize(size_t size)
{
    // 2147483647 still passes and 2147483648 is refused, so the later cast of the count to
    // uint32_t loses nothing.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        ReportAssertFailureAndThrow<std::out_of_range>("data == nullptr ? size() == 0 : size() >= 0", "",
                                                       TAVRIN_SOURCE_LOCATION);
}

// Shifting puts the low byte first whatever the host's byte order: 258 in two bytes is 2, 1. The
// size must not exceed 4, since a shift by 32 or more is undefined.
void StoreLittleEndian(uint8_t* out, uint32_t value, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace recordserialization_detail

void TextRecordSerializer::ProcessInt32(const char* key, int32_t& value)
{
    const std::string text = recordserialization_detail::DecimalText(value);
    AppendLine(key, text.data(), text.size());
}

void TextRecordSerializer::ProcessUInt32(const char* key, uint32_t& value)
{
    const std::string text = recordserialization_detail::DecimalText(value);
    AppendLine(key, text.data(), text.size());
}

void TextRecordSerializer::ProcessUInt16(const char* key, uint16_t& value)
{
    const std::string text = recordserialization_detail::DecimalText(value);
    AppendLine(key, text.data(), text.size());
}

void TextRecordSerializer::ProcessBool(const char* key, bool& value)
{
    if (value)
        AppendLine(key, "true", 4);
    else
        AppendLine(key, "false", 5);
}

// Two digits per byte, high half first, keep leading zeros, so 0x0F is "0f" and no separator is
// needed.
void TextRecordSerializer::ProcessBytes(const char* key, std::vector<uint8_t>& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(value.size() * 2);
    for (uint8_t byte : value) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    AppendLine(key, text.data(), text.size());
}

// Claims count bytes at the end of the record and returns where they start. The caller must fill
// them all, as size_ already includes them, and must not keep the pointer past the next Grow,
// which may move the buffer. A first claim of 4 bytes makes the buffer 4100 long.
uint8_t* BinaryRecordSerializer::Grow(size_t count)
{
    // The buffer grows by doubling and is cut to size only by GetData: a record is millions of
    // values of a few bytes, and a vector append per value cost several times the bytes themselves.
    if (count > buffer_.size() - size_)
        buffer_.resize(std::max(buffer_.size() * 2, size_ + count + 4096));
    uint8_t* out = buffer_.data() + size_;
    size_ += count;
    return out;
}

void BinaryRecordSerializer::WriteKey(const char* key)
{
    // Leaving before the null check is what lets callers pass a null key when keys are off.
    if (!writeKeys_)
        return;
    TAVRIN_CHECK_LOGIC(key != nullptr);
    const size_t size = std::strlen(key);
    if (size > std::numeric_limits<uint32_t>::max())
        throw std::exception();
    uint8_t* out = Grow(4 + size);
    recordserialization_detail::StoreLittleEndian(out, static_cast<uint32_t>(size), 4);
    std::memcpy(out + 4, key, size);
}

// The count goes out whatever writeValueSizes_ says, because a reader could not find the end of
// the bytes without it.
void BinaryRecordSerializer::WriteCounted(const char* key, const uint8_t* bytes, size_t size)
{
    // Checked before the key goes out, so a refused value leaves no trace.
    recordserialization_detail::CheckSpanSize(size);
    WriteKey(key);
    uint8_t* out = Grow(4 + size);
    recordserialization_detail::StoreLittleEndian(out, static_cast<uint32_t>(size), 4);
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (size != 0)
        std::memcpy(out + 4, bytes, size);
}

void BinaryRecordSerializer::WriteFixed(const char* key, uint32_t value, uint32_t size)
{
    WriteKey(key);
    // Size and value are claimed together, so no second Grow can move the buffer while out is in
    // use.
    uint8_t* out = Grow(writeValueSizes_ ? 4 + size : size);
    if (writeValueSizes_) {
        recordserialization_detail::StoreLittleEndian(out, size, 4);
        out += 4;
    }
    recordserialization_detail::StoreLittleEndian(out, value, size);
}

// Copies the record without the spare tail and leaves the buffer alone, so writing can go on
// afterwards.
std::vector<uint8_t> BinaryRecordSerializer::GetData() const
{
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
}

void BinaryRecordSerializer::ProcessString(const char* key, std::string& value)
{
    WriteCounted(key, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

void BinaryRecordSerializer::ProcessFloat(const char* key, float& value)
{
    uint32_t bits = 0;
    // Copies the bit pattern, so 1.0f becomes 0x3F800000 and infinity or NaN passes unchanged.
    std::memcpy(&bits, &value, 4);
    WriteFixed(key, bits, 4);
}

void BinaryRecordSerializer::ProcessInt32(const char* key, int32_t& value)
{
    WriteFixed(key, static_cast<uint32_t>(value), 4);
}

void BinaryRecordSerializer::ProcessUInt32(const char* key, uint32_t& value) { WriteFixed(key, value, 4); }

void BinaryRecordSerializer::ProcessUInt16(const char* key, uint16_t& value) { WriteFixed(key, value, 2); }

void BinaryRecordSerializer::ProcessBool(const char* key, bool& value) { WriteFixed(key, value ? 1u : 0u, 1); }

void BinaryRecordSerializer::ProcessBytes(const char* key, std::vector<uint8_t>& value)
{
    WriteCounted(key, value.data(), value.size());
}

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Serialization
