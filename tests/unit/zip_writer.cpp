/*
 * Builds ZIP archives in memory from entry descriptions, with overrides that let recorded values
 * disagree with the data. For each entry zipArchiveImage has record() settle the data and its
 * numbers once; the local header, the optional descriptor and the central header are then made
 * from that one result. Central headers gather apart and follow the last entry, closed by the end
 * records. The image is a list of pieces at offsets: a gap takes no memory until zipBytes fills
 * it, and writeZipImage seeks over it.
 */
#include "tests/unit/zip_writer.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace {

constexpr uint32_t saturated = 0xFFFFFFFF;

// ZIP numbers are little-endian: put32 of 0x04034b50 yields the bytes 50 4b 03 04. Bits above the
// width are dropped, so a caller must clamp or saturate a larger value first.
void put16(std::string& out, uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

// Runs deflate over data[from, to) with the given flush until it has taken
// all of it and given all it has.
void deflateRange(z_stream& z, std::string& out, const std::string& data, uint64_t from, uint64_t to, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
    z.avail_in = static_cast<uInt>(to - from);
    for (;;) {
        // total_out counts the output of the whole stream, so it is also the write position, and
        // out must be the same string in each call on one stream. Resizing may move the buffer,
        // hence the fresh next_out on each pass.
        out.resize(z.total_out + deflateBound(&z, z.avail_in) + 64);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate");
        // A flush is done when room is left over (or nothing was left to give).
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out > 0 || rc == Z_BUF_ERROR) break;
    }
    out.resize(z.total_out);
}

// A deflate stream of n zero bytes (n a multiple of 1 MiB): one fully
// flushed block of 1 MiB zeros refers to nothing before it, so it can be
// repeated, and an empty final block closes the stream.
std::string deflatedZeros(uint64_t n) {
    constexpr uInt block = 1 << 20;
    const std::string zeros(block, '\0');
    z_stream z{};
    // Negative window bits give raw deflate, as ZIP stores it; a zlib header in the block would
    // spoil the repetition.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string once(deflateBound(&z, block), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = block;
    z.next_out = reinterpret_cast<Bytef*>(once.data());
    z.avail_out = static_cast<uInt>(once.size());
    deflate(&z, Z_FULL_FLUSH);
    once.resize(z.total_out);
    deflateEnd(&z);
    std::string out;
    for (uint64_t i = 0; i < n / block; ++i) out += once;
    return out + std::string("\x03\x00", 2);
}

uint32_t crcOfZeros(uint64_t n) {
    constexpr uInt block = 1 << 20;
    const std::string zeros(block, '\0');
    const uLong blockCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), block);
    uLong crc = 0;
    // crc32_combine joins the CRCs of two adjacent runs knowing only the second one's length: 4
    // GiB of zeros take 4096 steps and no further reading. The start value 0 is the CRC of no
    // bytes.
    for (uint64_t i = 0; i < n / block; ++i) crc = crc32_combine(crc, blockCrc, block);
    return static_cast<uint32_t>(crc);
}

// What both headers record for one entry.
struct recorded {
    std::string data;  // bytes written after the local header
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
};

// zeros takes precedence over content and is deflated whatever method says. Overrides change only
// the recorded numbers, not the data: content "abc" stored with size 5 still writes 3 bytes and
// records compressed 3, size 5.
recorded record(const zipWriterEntry& e) {
    recorded r;
    const bool zeros = e.zeros > 0;
    r.data = zeros ? deflatedZeros(e.zeros) : e.method == 8 ? deflateFlushed(e.content, e.flushAt).data : e.content;
    r.compressed = e.compressed.value_or(r.data.size());
    r.size = e.size.value_or(zeros ? e.zeros : e.content.size());
    const uint32_t contentCrc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.content.data()), e.content.size()));
    r.crc = e.crc.value_or(zeros ? crcOfZeros(e.zeros) : contentCrc);
    r.flags = static_cast<uint16_t>(e.flags | (e.dataDescriptor ? 8 : 0));
    return r;
}

// Block id 1, the payload length, then 8 bytes a value: two values give a length of 16 and 20
// bytes in all. Callers must keep the order size, compressed size, offset, and pass only values
// whose header fields are saturated.
std::string zip64Extra(std::initializer_list<uint64_t> values) {
    std::string extra;
    put16(extra, 1);
    put16(extra, values.size() * 8);
    for (uint64_t v : values) put64(extra, v);
    return extra;
}

std::string localHeader(const zipWriterEntry& e, const recorded& r) {
    const std::string name = e.localName.value_or(e.name);
    const bool blank = e.dataDescriptor;
    const std::string extra = e.zip64 ? zip64Extra({blank ? 0 : r.size, blank ? 0 : r.compressed}) : "";
    std::string h;
    put32(h, 0x04034b50);
    put16(h, e.zip64 ? 45 : 20);
    put16(h, r.flags);
    put16(h, e.method);
    put32(h, 0);  // time and date
    put32(h, blank ? 0 : r.crc);
    // ZIP64 wins over blank: with a descriptor as well, these fields stay saturated and the zeros
    // go into the extra block.
    put32(h, e.zip64 ? saturated : blank ? 0 : r.compressed);
    put32(h, e.zip64 ? saturated : blank ? 0 : r.size);
    put16(h, name.size());
    put16(h, extra.size());
    return h + name + extra;
}

// Compressed size comes first here, the reverse of the ZIP64 extra block. A zip64 entry has 8-byte
// sizes, which makes 24 bytes in all against 16.
std::string descriptor(const zipWriterEntry& e, const recorded& r) {
    std::string d;
    put32(d, 0x08074b50);
    put32(d, r.crc);
    if (e.zip64) {
        put64(d, r.compressed);
        put64(d, r.size);
    } else {
        put32(d, r.compressed);
        put32(d, r.size);
    }
    return d;
}

std::string centralHeader(const zipWriterEntry& e, const recorded& r, uint64_t offset) {
    // An offset of exactly 0xFFFFFFFF would read as the marker, so it goes to the extra block too.
    // At 5 GiB without zip64 that block holds the offset alone and both sizes stay in their 32-bit
    // fields.
    const bool wideOffset = e.zip64 || offset >= saturated;
    std::string extra;
    if (e.zip64) extra = zip64Extra({r.size, r.compressed, offset});
    else if (wideOffset) extra = zip64Extra({offset});
    std::string h;
    put32(h, 0x02014b50);
    put16(h, e.hostSystem << 8 | 45);
    put16(h, e.zip64 ? 45 : 20);
    put16(h, r.flags);
    put16(h, e.method);
    put32(h, 0);
    put32(h, r.crc);
    put32(h, e.zip64 ? saturated : r.compressed);
    put32(h, e.zip64 ? saturated : r.size);
    put16(h, e.name.size());
    put16(h, extra.size());
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, e.externalAttributes);
    put32(h, wideOffset ? saturated : offset);
    return h + e.name + extra;
}

std::string endRecords(uint64_t count, uint64_t cdOffset, uint64_t cdSize, bool zip64) {
    std::string out;
    if (zip64) {
        put32(out, 0x06064b50);
        // Bytes of this record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, cdSize);
        put64(out, cdOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, cdOffset + cdSize);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put32(out, 0);  // disks
    // A count of 70000 is written as 65535, which sends the reader to the ZIP64 record.
    put16(out, std::min<uint64_t>(count, 0xFFFF));
    put16(out, std::min<uint64_t>(count, 0xFFFF));
    put32(out, std::min<uint64_t>(cdSize, saturated));
    put32(out, std::min<uint64_t>(cdOffset, saturated));
    put16(out, 0);  // comment
    return out;
}

}  // namespace

flushedDeflate deflateFlushed(const std::string& data, const std::vector<uint64_t>& flushAt) {
    struct deflater {
        z_stream z{};
        ~deflater() { deflateEnd(&z); }
    } d;
    if (deflateInit2(&d.z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    flushedDeflate out;
    uint64_t at = 0;
    // Offsets must ascend and stay within data, since the range length is an unsigned difference.
    // With 10 bytes and flushAt {4} the ranges are [0, 4), flushed, and [4, 10), finished.
    for (uint64_t end : flushAt) {
        deflateRange(d.z, out.data, data, at, end, Z_FULL_FLUSH);
        out.flushedAt.push_back(d.z.total_out);
        at = end;
    }
    deflateRange(d.z, out.data, data, at, data.size(), Z_FINISH);
    return out;
}

zipImage zipArchiveImage(const std::vector<zipWriterEntry>& entries, bool zip64End) {
    zipImage image;
    std::string central;
    std::string current;  // bytes since the last gap
    uint64_t currentStart = 0;
    for (const zipWriterEntry& e : entries) {
        const recorded r = record(e);
        const uint64_t offset = currentStart + current.size();
        current += localHeader(e, r) + r.data;
        if (e.dataDescriptor) current += descriptor(e, r);
        if (e.gapAfter > 0) {
            // Taken before the move empties current. With 100 bytes from offset 0 and a gap of
            // 1000, the piece is those 100 bytes at 0 and the next starts at 1100.
            const uint64_t afterGap = currentStart + current.size() + e.gapAfter;
            image.pieces.emplace_back(currentStart, std::move(current));
            currentStart = afterGap;
            current.clear();
        }
        central += centralHeader(e, r, offset);
    }
    const uint64_t cdOffset = currentStart + current.size();
    // The sum bounds both the directory's offset and its size, so below the limit both fit 32
    // bits.
    const bool zip64 = zip64End || entries.size() > 0xFFFF || cdOffset + central.size() >= saturated;
    current += central + endRecords(entries.size(), cdOffset, central.size(), zip64);
    image.size = currentStart + current.size();
    image.pieces.emplace_back(currentStart, std::move(current));
    return image;
}

std::string zipBytes(const std::vector<zipWriterEntry>& entries, bool zip64End) {
    zipImage image = zipArchiveImage(entries, zip64End);
    std::string bytes(image.size, '\0');
    for (const auto& [offset, data] : image.pieces) bytes.replace(offset, data.size(), data);
    return bytes;
}

void writeZipImage(const std::string& path, const zipImage& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [offset, data] : image.pieces) {
        // Seeking past the end and writing there leaves zeros between. The last piece holds the
        // end records, so the file reaches image.size.
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}
