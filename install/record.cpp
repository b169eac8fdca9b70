#include "install/record.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "platform/zip_format.h"

using namespace zipformat;

struct recordInflater {
    z_stream z{};
    ~recordInflater() { inflateEnd(&z); }
};

void recordInflaterCloser::operator()(recordInflater* z) const {
    delete z;
}

namespace {

constexpr size_t longestDescriptor = 24;  // signature, CRC-32 and two 64-bit sizes

Error disagrees(recordDecoder& d, std::string_view what) {
    d.mismatch = true;
    return Error{"record: " + std::string(what) + ": " + d.line->name};
}

Status writeContent(recordDecoder& d, const char* data, size_t n) {
    sha256Update(d.hash, data, n);
    d.produced += n;
    if (d.produced > d.line->size) return disagrees(d, "longer than its line");
    return writeAll(d.out, data, n);
}

// The local header, once whole: its name and sizes must be the line's.
Status checkHeader(recordDecoder& d) {
    const auto* h = reinterpret_cast<const unsigned char*>(d.head.data());
    const size_t nameLen = le16(h + 26);
    const std::string_view name = std::string_view(d.head).substr(localSize, nameLen);
    const uint16_t flags = le16(h + 6);
    d.method = le16(h + 8);
    d.descriptor = flags & flagDataDescriptor;
    if (le32(h) != localSignature || name != d.line->name) return disagrees(d, "local header");
    if ((flags & flagEncrypted) || (d.method != 0 && d.method != 8)) return disagrees(d, "unsupported entry");
    if (d.descriptor) return {};
    uint64_t compressed = le32(h + 18), size = le32(h + 22);
    uint64_t* const wide[] = {&size, &compressed};
    const auto* extra = h + localSize + nameLen;
    if (!applyZip64({extra, d.head.size() - localSize - nameLen}, wide) || size != d.line->size ||
        compressed != d.line->length - d.head.size()) {
        return disagrees(d, "local header sizes");
    }
    return {};
}

// The local header's length: known once its fixed part has arrived.
size_t headerLength(const recordDecoder& d) {
    if (d.head.size() < localSize) return localSize;
    const auto* h = reinterpret_cast<const unsigned char*>(d.head.data());
    return localSize + le16(h + 26) + le16(h + 28);
}

Result<size_t> takeHeader(recordDecoder& d, const char* data, size_t n) {
    const size_t take = std::min(n, headerLength(d) - d.head.size());
    d.head.append(data, take);
    if (d.head.size() < headerLength(d)) return take;
    if (d.head.size() > d.line->length) return disagrees(d, "local header");
    if (Status s = checkHeader(d); !s) return s.error();
    d.phase = d.method == 0 && d.line->size == 0 ? recordPhase::trailer : recordPhase::data;
    if (d.method == 8) {
        d.inflater.reset(new recordInflater);
        if (inflateInit2(&d.inflater->z, -MAX_WBITS) != Z_OK) return Error{"zlib: cannot start inflating"};
    }
    return take;
}

Result<size_t> takeStored(recordDecoder& d, const char* data, size_t n) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, d.line->size - d.produced));
    if (Status s = writeContent(d, data, take); !s) return s.error();
    if (d.produced == d.line->size) d.phase = recordPhase::trailer;
    return take;
}

Result<size_t> takeDeflated(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch) {
    z_stream& z = d.inflater->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    const uInt given = z.avail_in;
    while (z.avail_in > 0 && d.phase == recordPhase::data) {
        z.next_out = reinterpret_cast<Bytef*>(scratch.data());
        z.avail_out = static_cast<uInt>(scratch.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return disagrees(d, "damaged data");
        if (Status s = writeContent(d, scratch.data(), scratch.size() - z.avail_out); !s) return s.error();
        if (rc == Z_STREAM_END) d.phase = recordPhase::trailer;
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    return static_cast<size_t>(given - z.avail_in);
}

// What follows the data up to the record's end: a descriptor, or nothing.
Result<size_t> takeTrailer(recordDecoder& d, size_t n) {
    const uint64_t dataEnd = d.taken;
    const uint64_t left = d.line->length - dataEnd;
    if (left > (d.descriptor ? longestDescriptor : 0)) return disagrees(d, "data length");
    return static_cast<size_t>(std::min<uint64_t>(n, left));
}

}  // namespace

Result<recordDecoder> startRecord(const indexLine& line, const std::string& path) {
    recordDecoder d;
    d.line = &line;
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    d.hash = std::move(*hash);
    Result<file> out = openFile(path, openMode::truncate);
    if (!out) return out.error();
    d.out = std::move(*out);
    return d;
}

Result<size_t> feedRecord(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch) {
    n = static_cast<size_t>(std::min<uint64_t>(n, d.line->length - d.taken));
    Result<size_t> took = size_t{0};
    switch (d.phase) {
    case recordPhase::header: took = takeHeader(d, data, n); break;
    case recordPhase::data:
        took = d.method == 8 ? takeDeflated(d, data, n, scratch) : takeStored(d, data, n);
        break;
    case recordPhase::trailer: took = takeTrailer(d, n); break;
    }
    if (took) d.taken += *took;
    return took;
}

Status finishRecord(recordDecoder& d) {
    Status closed = closeFile(d.out);
    if (d.taken != d.line->length || d.phase != recordPhase::trailer) return disagrees(d, "cut short");
    if (d.produced != d.line->size || digestText(sha256Final(d.hash)) != d.line->sha256)
        return disagrees(d, "content digest");
    return closed;
}
