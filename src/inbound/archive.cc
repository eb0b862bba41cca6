/*
 * Unpacks the single file of a PKZIP archive held in memory. minizip expects file functions, so
 * the callbacks here play a file over a MemoryStream, which unpack_single passes as the opaque
 * pointer and open_memory hands back as the stream. unpack_single opens the archive and insists on
 * one entry, read_entry checks that entry's method and size and unpacks it, and a failure ends as
 * -1 with a reason in `why`.
 */
#include "inbound/archive.h"

#include <unzip.h>

#include <cstring>

#include "core/common.h"

namespace tovrank::inbound {

namespace {

// minizip reads the archive through these, from memory.
struct MemoryStream {
  std::string_view bytes;
  ZPOS64_T at = 0;
};

voidpf ZCALLBACK open_memory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK read_memory(voidpf, voidpf stream, void* buffer, uLong size) {
  auto& memory = *static_cast<MemoryStream*>(stream);
  // Cannot wrap, because seek_memory keeps `at` within the bytes. At 990 of 1000 a read of 64
  // gives 10.
  const ZPOS64_T left = memory.bytes.size() - memory.at;
  const uLong count = size < left ? size : static_cast<uLong>(left);
  std::memcpy(buffer, memory.bytes.data() + memory.at, count);
  memory.at += count;
  return count;
}

uLong ZCALLBACK write_memory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_memory(voidpf, voidpf stream) {
  return static_cast<MemoryStream*>(stream)->at;
}

long ZCALLBACK seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& memory = *static_cast<MemoryStream*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = memory.at;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = memory.bytes.size();
  // Compares with the room after `base`, since base + offset could wrap. With 1000 bytes and `at`
  // 900, a relative seek of 200 exceeds the 100 left and is refused; from the end only offset 0 is
  // accepted.
  if (offset > memory.bytes.size() - base) return -1;
  memory.at = base + offset;
  return 0;
}

int ZCALLBACK close_memory(voidpf, voidpf) { return 0; }
int ZCALLBACK error_memory(voidpf, voidpf) { return 0; }

// Reads the current entry whole into `content`.
int read_entry(unzFile zip, const unz_file_info64& info, std::string& content, std::string& why) {
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    why = format("archive entry packed by method %lu, not deflate",
                 static_cast<unsigned long>(info.compression_method));
    return -1;
  }
  // The size the entry states is bounded before anything is unpacked.
  if (info.uncompressed_size > kMaxUnpacked) {
    why = format("archive entry of %llu bytes, more than %zu",
                 static_cast<unsigned long long>(info.uncompressed_size), kMaxUnpacked);
    return -1;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    why = "archive entry cannot be opened (encrypted or damaged)";
    return -1;
  }
  content.clear();
  char buffer[8192];
  int got = 0;
  while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
    // Stops once more comes out than the entry stated, so `content` stays within that size and
    // kMaxUnpacked.
    if (content.size() + static_cast<std::size_t>(got) > info.uncompressed_size) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  // Closing checks the CRC once the whole entry was read.
  const int closed = unzCloseCurrentFile(zip);
  if (got < 0 || closed != UNZ_OK || content.size() != info.uncompressed_size) {
    why = closed == UNZ_CRCERROR ? "archive entry fails its CRC" : "archive entry is damaged";
    return -1;
  }
  return 0;
}

}  // namespace

int unpack_single(std::string_view archive, std::string& content, std::string& why) {
  MemoryStream memory{archive, 0};
  zlib_filefunc64_def functions{open_memory, read_memory,  write_memory, tell_memory,
                                seek_memory, close_memory, error_memory, &memory};
  unzFile zip = unzOpen2_64("body", &functions);
  if (zip == nullptr) {
    why = "body is not a PKZIP archive";
    return -1;
  }
  // Stays -1 unless read_entry succeeds, so the other branches need only set `why`, and all of
  // them meet at the one unzClose.
  int result = -1;
  unz_global_info64 global{};
  unz_file_info64 info{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    why = "body is not a PKZIP archive";
  } else if (global.number_entry != 1) {
    why = format("archive holds %llu files, not one",
                 static_cast<unsigned long long>(global.number_entry));
  } else if (unzGoToFirstFile(zip) != UNZ_OK ||
             unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    why = "archive directory is damaged";
  } else {
    result = read_entry(zip, info, content, why);
  }
  unzClose(zip);
  return result;
}

}  // namespace tovrank::inbound
