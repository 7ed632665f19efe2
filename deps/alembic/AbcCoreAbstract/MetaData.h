#pragma once

#include <map>
#include <string>

namespace Alembic::AbcCoreAbstract {

// Key/value text pairs, stored as "key=value;key=value" in key order.
class MetaData
{
public:
    using const_iterator = std::map<std::string, std::string>::const_iterator;

    void set(const std::string& key, const std::string& value);
    // Like set, but keeps an existing entry.
    void setUnique(const std::string& key, const std::string& value);
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const { return entries_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    void append(const MetaData& other);

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::string serialize() const;
    // Tolerates damaged text: pairs without '=' are skipped.
    void deserialize(const std::string& text);

    bool operator==(const MetaData& o) const { return entries_ == o.entries_; }

private:
    std::map<std::string, std::string> entries_;
};

} // namespace Alembic::AbcCoreAbstract
