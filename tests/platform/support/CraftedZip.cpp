#include "support/CraftedZip.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

void craftZip(const std::filesystem::path& zipPath, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw std::runtime_error("zip_open");
    for (const ZipEntry& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
        const auto index = static_cast<zip_uint64_t>(i);
        if (e.unixType)
            zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>((e.unixType | 0644) << 16));
        else
            zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_DOS, 0);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

void declareSizes(const std::filesystem::path& zipPath, uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(zipPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto patch = [&](const std::string& signature, std::size_t offset) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    patch(std::string("PK\x03\x04", 4), 22);
    patch(std::string("PK\x01\x02", 4), 24);
    std::ofstream(zipPath, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace testsupport
