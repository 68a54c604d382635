/*
 * Reads the whole file into memory and walks a 64-bit PE image's headers by hand: the DOS header,
 * the NT headers, the section table, then the export directory and its name table. Each virtual
 * address is turned into a file offset through the sections. Every read goes through At, so a
 * short or malformed file ends the walk early, leaving read false.
 */
#include "pe_exports.h"

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The bytes of a structure at a file offset, or false when the file is too short for it.
template <typename T>
bool At(const std::string& image, size_t offset, T* out) {
    // Comparing the remaining size avoids overflowing offset + sizeof(T): a 100-byte image, offset
    // 96 and an 8-byte T give 4 < 8, so false.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(out, image.data() + offset, sizeof(T));
    return true;
}

}  // namespace

PeExports ReadPeExports(const std::wstring& path) {
    PeExports result;
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    IMAGE_DOS_HEADER dos;
    if (!At(image, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return result;
    IMAGE_NT_HEADERS64 nt;
    // Only PE32+ images pass; a 32-bit image fails the Magic check and comes back unread.
    if (!At(image, dos.e_lfanew, &nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return result;
    }
    // Sections map the tables' virtual addresses to places in the file.
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    // The section table follows the optional header at the size the file header gives, not at
    // sizeof of the structure.
    const size_t section_table = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!At(image, section_table + i * sizeof(IMAGE_SECTION_HEADER), &sections[i])) return result;
    }
    auto file_offset = [&](DWORD rva, size_t* offset) {
        for (const IMAGE_SECTION_HEADER& s : sections) {
            // Only bytes present in the file map: with VirtualAddress 0x2000 and PointerToRawData
            // 0x800, rva 0x2010 gives offset 0x810.
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                *offset = s.PointerToRawData + (rva - s.VirtualAddress);
                return true;
            }
        }
        return false;
    };

    const IMAGE_DATA_DIRECTORY directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means the image has no export table, which counts as read with no names.
    if (directory.VirtualAddress == 0) {
        result.read = true;  // no export table: nothing exported
        return result;
    }
    size_t offset = 0;
    IMAGE_EXPORT_DIRECTORY exports;
    if (!file_offset(directory.VirtualAddress, &offset) || !At(image, offset, &exports)) return result;
    result.function_count = exports.NumberOfFunctions;
    size_t names = 0;
    if (exports.NumberOfNames > 0 && !file_offset(exports.AddressOfNames, &names)) return result;
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        DWORD name_rva = 0;
        size_t name = 0;
        if (!At(image, names + i * sizeof(DWORD), &name_rva) || !file_offset(name_rva, &name)) return result;
        // A name with no terminating zero before the image ends leaves the result unread.
        const size_t end = image.find('\0', name);
        if (end == std::string::npos) return result;
        result.names.push_back(image.substr(name, end - name));
    }
    result.read = true;
    return result;
}
