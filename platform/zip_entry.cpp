// Reading one entry: its local header checked against the directory, then
// its content streamed (stored, or raw deflate through zlib) and checked
// against the directory's CRC-32 and length at its end.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/zip.h"
#include "platform/zip_format.h"

using namespace zipformat;

struct zipInflater {
    z_stream z{};
    std::vector<char> in = std::vector<char>(bufferSize);
    bool started = false;

    ~zipInflater() {
        if (started) inflateEnd(&z);
    }
};

void zipInflaterCloser::operator()(zipInflater* z) const {
    delete z;
}

using inflaterPtr = std::unique_ptr<zipInflater, zipInflaterCloser>;

struct zipEntryState {
    zipSource* source = nullptr;
    const zipEntry* entry = nullptr;
    uint64_t offset = 0;     // next compressed byte in the archive
    uint64_t remaining = 0;  // compressed bytes not yet read
    uint64_t produced = 0;
    uint32_t crc = 0;
    bool ended = false;  // the content is complete; only the check is left
    inflaterPtr inflater;  // set for deflated entries
    std::string failure;  // once set, every later read fails the same way

    ~zipEntryState() {
        if (inflater && !source->spare) source->spare = std::move(inflater);
    }
};

void zipEntryCloser::operator()(zipEntryState* s) const {
    delete s;
}

namespace {

// The local header's sizes and CRC must agree with the directory's unless a
// data descriptor follows the data (then the directory is trusted alone).
bool sameSizes(const zipEntry& e, const unsigned char* h, std::span<const unsigned char> extra) {
    if ((e.flags | le16(h + 6)) & flagDataDescriptor) return true;
    uint64_t compressed = le32(h + 18);
    uint64_t size = le32(h + 22);
    uint64_t* const wide[] = {&size, &compressed};
    if (!applyZip64(extra, wide)) return false;
    return le32(h + 14) == e.crc32 && compressed == e.compressedSize && size == e.size;
}

// Reads and checks the local header; gives the offset of the entry's data.
Result<uint64_t> readLocalHeader(zipSource& source, const zipEntry& e) {
    unsigned char h[localSize];
    if (Status s = readExact(source.f, e.localOffset, reinterpret_cast<char*>(h), sizeof h); !s) return s.error();
    const size_t nameLen = le16(h + 26);
    const size_t extraLen = le16(h + 28);
    std::vector<unsigned char> rest(nameLen + extraLen);
    const uint64_t restOffset = e.localOffset + localSize;
    if (Status s = readExact(source.f, restOffset, reinterpret_cast<char*>(rest.data()), rest.size()); !s) {
        return s.error();
    }
    const std::string_view localName(reinterpret_cast<const char*>(rest.data()), nameLen);
    if (le32(h) != localSignature || localName != e.name || le16(h + 8) != e.method ||
        ((le16(h + 6) ^ e.flags) & flagEncrypted) || !sameSizes(e, h, {rest.data() + nameLen, extraLen})) {
        return entryError("local header does not match the directory", e.name);
    }
    const uint64_t data = restOffset + rest.size();
    if (data > source.dataEnd || e.compressedSize > source.dataEnd - data) {
        return entryError("entry data overlaps the directory", e.name);
    }
    return data;
}

Status checkEnd(const zipEntryState& s) {
    if (s.produced != s.entry->size) return entryError("length mismatch", s.entry->name);
    if (s.crc != s.entry->crc32) return entryError("CRC-32 mismatch", s.entry->name);
    return {};
}

Result<size_t> readStored(zipEntryState& s, char* buf, size_t n) {
    if (s.remaining == 0) {
        s.ended = true;
        return size_t{0};
    }
    Result<size_t> got = readAt(s.source->f, s.offset, buf, static_cast<size_t>(std::min<uint64_t>(n, s.remaining)));
    if (!got) return got.error();
    if (*got == 0) return zipError("unexpected end of archive");
    s.offset += *got;
    s.remaining -= *got;
    return *got;
}

Status refill(zipEntryState& s) {
    std::vector<char>& in = s.inflater->in;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), s.remaining));
    if (Status st = readExact(s.source->f, s.offset, in.data(), want); !st) return st;
    s.offset += want;
    s.remaining -= want;
    s.inflater->z.next_in = reinterpret_cast<Bytef*>(in.data());
    s.inflater->z.avail_in = static_cast<uInt>(want);
    return {};
}

// Inflates until some output is made or the deflate stream ends.
Result<size_t> readDeflated(zipEntryState& s, char* buf, size_t n) {
    z_stream& z = s.inflater->z;
    const uInt room = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = room;
    while (z.avail_out == room && !s.ended) {
        if (z.avail_in == 0 && s.remaining > 0) {
            if (Status st = refill(s); !st) return st.error();
        }
        const bool starved = z.avail_in == 0;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            s.ended = true;
        } else if (rc == Z_BUF_ERROR && starved) {
            return entryError("compressed data ends early", s.entry->name);
        } else if (rc != Z_OK) {
            return entryError("damaged compressed data", s.entry->name);
        }
    }
    return size_t{room - z.avail_out};
}

Result<size_t> readContent(zipEntryState& s, char* buf, size_t n) {
    if (s.ended) {
        if (Status st = checkEnd(s); !st) return st.error();
        return size_t{0};
    }
    Result<size_t> got = s.inflater ? readDeflated(s, buf, n) : readStored(s, buf, n);
    if (!got) return got;
    s.produced += *got;
    // Stop before writing more than recorded: a lying size cannot fill a disk.
    if (s.produced > s.entry->size) return entryError("length mismatch", s.entry->name);
    s.crc = static_cast<uint32_t>(crc32_z(s.crc, reinterpret_cast<const Bytef*>(buf), *got));
    if (*got == 0) return readContent(s, buf, n);
    return got;
}

// The source's spare stream, reset, or a new one when another reader holds it.
Result<inflaterPtr> takeInflater(zipSource& source) {
    if (inflaterPtr spare = std::move(source.spare)) {
        // A reset keeps the input pointers: the last entry's unread bytes go.
        spare->z.avail_in = 0;
        if (inflateReset(&spare->z) == Z_OK) return spare;
    }
    inflaterPtr fresh(new zipInflater);
    if (inflateInit2(&fresh->z, -MAX_WBITS) != Z_OK) return zipError("cannot start decompression");
    fresh->started = true;
    return fresh;
}

}  // namespace

Result<zipEntryReader> openEntry(zipSource& source, const zipEntry& e) {
    if (e.flags & flagEncrypted) return entryError("encrypted entries are not supported", e.name);
    if (e.method != 0 && e.method != 8) {
        return entryError("unsupported compression method " + std::to_string(e.method), e.name);
    }
    Result<uint64_t> data = readLocalHeader(source, e);
    if (!data) return data.error();
    zipEntryReader reader{std::unique_ptr<zipEntryState, zipEntryCloser>(new zipEntryState)};
    zipEntryState& s = *reader.state;
    s.source = &source;
    s.entry = &e;
    s.offset = *data;
    s.remaining = e.compressedSize;
    if (e.method == 8) {
        Result<inflaterPtr> inflater = takeInflater(source);
        if (!inflater) return inflater.error();
        s.inflater = std::move(*inflater);
    }
    return reader;
}

Result<zipEntryReader> openEntry(zipArchive& archive, size_t index) {
    if (index >= archive.entries.size()) return zipError("no such entry");
    return openEntry(archive.source, archive.entries[index]);
}

Result<size_t> readEntry(zipEntryReader& reader, char* buf, size_t n) {
    zipEntryState& s = *reader.state;
    if (!s.failure.empty()) return Error{s.failure};
    if (n == 0) return size_t{0};
    Result<size_t> got = readContent(s, buf, n);
    if (!got) s.failure = got.error().text;
    return got;
}
