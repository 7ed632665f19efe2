/*
 * Maps a code address to the name of the function around it, using the symbol tables of the ELF
 * files loaded into the process. FindSymbolName has dl_iterate_phdr run FindObject, which picks
 * the loaded object whose segment holds the address and yields its path and load bias. It then
 * takes that file's FileSymbols from a cache, building it on first use, and looks up the address
 * less the bias. A mutex guards the cache, and a found name is copied out of the mapped file into
 * the returned string.
 */
#include "nativetools/symboltable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tavrin {

namespace {

// The function symbols of one file, sorted by address; names point into the mapped file.
class FileSymbols {
public:
    // A file that can't be opened, mapped or parsed leaves the object without symbols, so Find
    // returns null for every offset. The mapping stays valid after the descriptor is closed.
    explicit FileSymbols(const char* path)
    {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info{};
        if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data = static_cast<const unsigned char*>(mapped);
                size = static_cast<size_t>(info.st_size);
            }
        }
        ::close(fd);
        if (data)
            Read();
    }

    ~FileSymbols()
    {
        if (data)
            ::munmap(const_cast<unsigned char*>(data), size);
    }

    // Takes the last symbol starting at or before offset, then checks that offset lies within its
    // size. With symbols at 0x1000 (size 0x20) and 0x1040, offset 0x101f finds the first, while
    // 0x1020 falls into the gap and gives null. A symbol of size 0 counts as one byte long.
    const char* Find(uint64_t offset) const
    {
        auto after = std::upper_bound(symbols.begin(), symbols.end(), offset,
                                      [](uint64_t value, const Symbol& symbol) { return value < symbol.start; });
        if (after == symbols.begin())
            return nullptr;
        const Symbol& symbol = *(after - 1);
        if (offset >= symbol.start + std::max<uint64_t>(symbol.size, 1))
            return nullptr;
        return symbol.name;
    }

private:
    struct Symbol {
        uint64_t start;
        uint64_t size;
        const char* name;
    };

    // Subtracts instead of adding, because offset + length taken from a file could wrap around.
    // With size 1000, offset 900 and length 200, the test 200 <= 100 fails.
    bool Inside(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }

    void Read()
    {
        Elf64_Ehdr header;
        std::memcpy(&header, data, sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
            header.e_shentsize != sizeof(Elf64_Shdr) ||
            !Inside(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
            return;
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        std::memcpy(sections.data(), data + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
        for (const Elf64_Shdr& table : sections) {
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size() ||
                table.sh_entsize != sizeof(Elf64_Sym) || !Inside(table.sh_offset, table.sh_size))
                continue;
            const Elf64_Shdr& names = sections[table.sh_link];
            // The string section must end with a NUL, so that a name starting inside it also ends
            // inside it.
            if (!Inside(names.sh_offset, names.sh_size) || names.sh_size == 0 ||
                data[names.sh_offset + names.sh_size - 1] != '\0')
                continue;
            const size_t count = table.sh_size / sizeof(Elf64_Sym);
            for (size_t i = 0; i < count; ++i) {
                Elf64_Sym symbol;
                // Copied out because the table's place in the file need not be aligned for
                // Elf64_Sym.
                std::memcpy(&symbol, data + table.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                    symbol.st_name >= names.sh_size)
                    continue;
                const char* name = reinterpret_cast<const char*>(data + names.sh_offset + symbol.st_name);
                if (*name)
                    symbols.push_back({symbol.st_value, symbol.st_size, name});
            }
        }
        // Find's binary search depends on this order.
        std::sort(symbols.begin(), symbols.end(),
                  [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
    }

    const unsigned char* data = nullptr;
    size_t size = 0;
    std::vector<Symbol> symbols;
};

struct LoadedObject {
    const void* address;
    std::string path;
    uintptr_t bias = 0;
    bool found = false;
};

int FindObject(dl_phdr_info* info, size_t, void* user)
{
    auto* object = static_cast<LoadedObject*>(user);
    const auto address = reinterpret_cast<uintptr_t>(object->address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (address >= start && address < start + segment.p_memsz) {
            object->bias = info->dlpi_addr;
            // The loader reports the main program with an empty name, so its file is reached
            // through /proc.
            object->path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
            object->found = true;
            return 1;
        }
    }
    return 0;
}

}  // namespace

std::string FindSymbolName(const void* address)
{
    LoadedObject object{address, {}, 0, false};
    dl_iterate_phdr(FindObject, &object);
    if (!object.found)
        return {};
    // Files are read once and kept for the life of the process.
    static std::mutex mutex;
    static auto* files = new std::map<std::string, std::unique_ptr<FileSymbols>>();
    std::lock_guard<std::mutex> lock(mutex);
    // A file without usable symbols is cached too, and is not opened again for later addresses.
    std::unique_ptr<FileSymbols>& symbols = (*files)[object.path];
    if (!symbols)
        symbols = std::make_unique<FileSymbols>(object.path.c_str());
    const char* name = symbols->Find(reinterpret_cast<uintptr_t>(address) - object.bias);
    return name ? std::string(name) : std::string();
}

}  // namespace Tavrin
