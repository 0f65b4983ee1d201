// List archives made byte by byte for the reader's tests, among them archives whose members are
// far larger inside than their compressed size.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "inventory/zlib_stream.h"

namespace bsync::test {

inline void PutLe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
}

// The header and the compressed table of contents toc in front of the member data.
inline std::string WrapArchive(const std::string& toc, const std::string& data) {
  std::string ctoc;
  ZlibCompress(toc, ctoc);
  std::string out("ZAR\0", 4);
  PutLe(out, 1, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, ctoc.size(), 8);
  const auto d = Md5Of(toc);
  out.append(reinterpret_cast<const char*>(d.data()), 16);
  return out + ctoc + data;
}

// A zlib stream of count copies of piece, made without holding them all: members far larger than
// the reader takes, for a few hundred KiB of archive. With digest, also the MD5 of the copies.
inline std::string CompressRepeated(const std::string& piece, size_t count,
                                    Md5Digest* digest = nullptr) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  std::string out;
  char buffer[1 << 16];
  for (size_t i = 0; i <= count; ++i) {
    const bool last = i == count;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(piece.size());
    if (!last) EVP_DigestUpdate(md5, piece.data(), piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  unsigned int length = 0;
  Md5Digest found{};
  EVP_DigestFinal_ex(md5, found.data(), &length);
  EVP_MD_CTX_free(md5);
  if (digest) *digest = found;
  return out;
}

// An archive whose member is the compressed stream, with the digest given; with several entries,
// name0, name1, ... all point at that one member.
inline std::string ArchiveOf(const std::string& name, const std::string& stream,
                             const Md5Digest& digest, int entries = 1) {
  std::string toc;
  for (int i = 0; i < entries; ++i) {
    toc += (entries == 1 ? name : name + std::to_string(i)) + '\0' + "/" + '\0';
    PutLe(toc, 0, 8);  // every entry points at the same member
    PutLe(toc, stream.size(), 8);
    toc.append(reinterpret_cast<const char*>(digest.data()), 16);
  }
  return WrapArchive(toc, stream);
}

}  // namespace bsync::test
