/*
 * Keeps metadata as a sorted map and converts it to and from one line of text. The text has no
 * escaping, so set refuses the two separator characters.
 */
#include "deps/alembic/AbcCoreAbstract/MetaData.h"

#include "deps/alembic/Util/Exception.h"

namespace Alembic::AbcCoreAbstract {

void MetaData::set(const std::string& key, const std::string& value)
{
    ABCA_ASSERT(key.find_first_of("=;") == std::string::npos && value.find_first_of("=;") == std::string::npos,
                "Metadata may not hold '=' or ';': " << key << "=" << value);
    entries_[key] = value;
}

void MetaData::setUnique(const std::string& key, const std::string& value)
{
    if (!has(key))
    {
        set(key, value);
    }
}

std::string MetaData::get(const std::string& key) const
{
    // A missing key and an empty value both give an empty string; has tells them apart.
    auto it = entries_.find(key);
    return it == entries_.end() ? std::string() : it->second;
}

void MetaData::append(const MetaData& other)
{
    for (const auto& [k, v] : other.entries_)
    {
        // emplace does not overwrite, so entries already here win over those of other.
        entries_.emplace(k, v);
    }
}

std::string MetaData::serialize() const
{
    std::string out;
    for (const auto& [k, v] : entries_)
    {
        if (!out.empty())
        {
            out += ';';
        }
        out += k;
        out += '=';
        out += v;
    }
    return out;
}

void MetaData::deserialize(const std::string& text)
{
    entries_.clear();
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // Splits at the first '=' only: "a=b=c" gives key "a" and value "b=c". Pairs with an empty
        // key are dropped, and a repeated key keeps its last value.
        if (eq != std::string::npos && eq > 0)
        {
            entries_[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        start = end + 1;
    }
}

} // namespace Alembic::AbcCoreAbstract
