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

constexpr size_t inputSize = 64 * 1024;  // reading back a chunk kept as it came

Error disagrees(recordDecoder& d, std::string_view what) {
    d.mismatch = true;
    return Error{"record: " + std::string(what) + ": " + (d.line ? std::string(d.line->name) : "chunk " + digestText(d.digest))};
}

Status writeContent(recordDecoder& d, const char* data, size_t n) {
    sha256Update(d.hash, data, n);
    d.produced += n;
    if (d.produced > d.size) return disagrees(d, "longer than its line");
    return writeAll(d.out, data, n);
}

Status startInflating(recordDecoder& d) {
    d.inflater.reset(new recordInflater);
    if (inflateInit2(&d.inflater->z, -MAX_WBITS) != Z_OK) return Error{"zlib: cannot start inflating"};
    return {};
}

// A decoder of a piece with this content and length, writing to path.
Result<recordDecoder> startPiece(const sha256Digest& digest, uint64_t size, uint64_t length, const std::string& path) {
    recordDecoder d;
    d.digest = digest;
    d.size = size;
    d.length = length;
    d.path = path;
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    d.hash = std::move(*hash);
    Result<file> out = openFile(path, openMode::truncate);
    if (!out) return out.error();
    d.out = std::move(*out);
    return d;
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
    if (!applyZip64({extra, d.head.size() - localSize - nameLen}, wide) || size != d.size ||
        compressed != d.length - d.head.size()) {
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
    if (d.head.size() > d.length) return disagrees(d, "local header");
    if (Status s = checkHeader(d); !s) return s.error();
    d.phase = d.method == 0 && d.size == 0 ? recordPhase::trailer : recordPhase::data;
    if (d.method == 8) {
        if (Status s = startInflating(d); !s) return s.error();
    }
    return take;
}

Result<size_t> takeStored(recordDecoder& d, const char* data, size_t n) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, d.size - d.produced));
    if (Status s = writeContent(d, data, take); !s) return s.error();
    if (d.produced == d.size) d.phase = recordPhase::trailer;
    return take;
}

Result<size_t> takeDeflated(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch) {
    z_stream& z = d.inflater->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    const uInt given = z.avail_in;
    // A full output buffer may leave output pending even once the input is all taken.
    for (bool more = true; more && d.phase == recordPhase::data;) {
        z.next_out = reinterpret_cast<Bytef*>(scratch.data());
        z.avail_out = static_cast<uInt>(scratch.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return disagrees(d, "damaged data");
        if (Status s = writeContent(d, scratch.data(), scratch.size() - z.avail_out); !s) return s.error();
        if (rc == Z_STREAM_END) d.phase = recordPhase::trailer;
        more = z.avail_in > 0 || z.avail_out == 0;
    }
    return static_cast<size_t>(given - z.avail_in);
}

// What follows the data up to the record's end: a descriptor, or nothing.
Result<size_t> takeTrailer(recordDecoder& d, size_t n) {
    const uint64_t dataEnd = d.taken;
    const uint64_t left = d.length - dataEnd;
    if (left > (d.descriptor ? longestDescriptor : 0)) return disagrees(d, "data length");
    return static_cast<size_t>(std::min<uint64_t>(n, left));
}

// Whether the piece's data ended where it should. A chunk's deflate has no
// final block but its entry's last: it ends where the full flush left it,
// awaiting a block's header on a whole byte, with no bit taken beyond.
bool pieceEnded(const recordDecoder& d) {
    if (d.phase == recordPhase::trailer) return true;
    if (d.line || d.method != 8) return false;
    const int state = d.inflater->z.data_type;
    return (state & 128) != 0 && (state & 7) == 0;
}

// A chunk's decoder: its bytes taken as they are (method 0) or inflated (8).
Result<recordDecoder> startChunkAs(const sha256Digest& digest, uint64_t size, uint64_t length, const std::string& path,
                                   uint16_t method) {
    Result<recordDecoder> d = startPiece(digest, size, length, path);
    if (!d) return d;
    d->phase = recordPhase::data;
    d->method = method;
    if (method == 8) {
        if (Status s = startInflating(*d); !s) return s.error();
    }
    return d;
}

// The whole file from, through the decoder.
Status decodeFile(recordDecoder& d, const std::string& from, std::vector<char>& scratch) {
    Result<file> in = openFile(from, openMode::read);
    if (!in) return in.error();
    std::vector<char> buffer(inputSize);
    for (;;) {
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return got.error();
        if (*got == 0) return finishRecord(d, scratch);
        for (size_t used = 0; used < *got;) {
            Result<size_t> took = feedRecord(d, buffer.data() + used, *got - used, scratch);
            if (!took) return took.error();
            if (*took == 0) return disagrees(d, "data length");
            used += *took;
        }
    }
}

// Stored bytes as long as their content that do not hash to it: raw deflate
// after all, inflated from the file they were written to.
Status inflateKept(recordDecoder& d, std::vector<char>& scratch) {
    const std::string stored = d.path + ".stored";
    if (Status moved = renamePath(d.path, stored); !moved) return moved;
    Result<recordDecoder> again = startChunkAs(d.digest, d.size, d.length, d.path, 8);
    if (!again) return again.error();
    Status decoded = decodeFile(*again, stored, scratch);
    removeFile(stored);
    d.mismatch = again->mismatch;
    return decoded;
}

}  // namespace

Result<recordDecoder> startRecord(const indexLine& line, const std::string& path) {
    Result<recordDecoder> d = startPiece(line.sha256, line.size, line.length, path);
    if (d) d->line = &line;
    return d;
}

Result<recordDecoder> startChunk(const chunkLine& chunk, const std::string& path) {
    return startChunkAs(chunk.sha256, chunk.size, chunk.length, path, chunk.length == chunk.size ? 0 : 8);
}

Result<size_t> feedRecord(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch) {
    n = static_cast<size_t>(std::min<uint64_t>(n, d.length - d.taken));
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

Status finishRecord(recordDecoder& d, std::vector<char>& scratch) {
    Status closed = closeFile(d.out);
    if (d.taken != d.length || !pieceEnded(d)) return disagrees(d, "cut short");
    const bool right = d.produced == d.size && sha256Final(d.hash) == d.digest;
    if (!right && !d.line && d.method == 0 && closed) return inflateKept(d, scratch);
    if (!right) return disagrees(d, "content digest");
    return closed;
}
