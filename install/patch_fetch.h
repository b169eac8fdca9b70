// Fetching the pieces of a patch: byte ranges of the pack, several requests
// in flight, each piece (a whole record or a chunk of a big file) decoded and
// checked into a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/download.h"
#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// One piece of the pack: a whole record, or the stored bytes of one chunk.
struct fetchPiece {
    const indexLine* record = nullptr;
    const chunkLine* chunk = nullptr;
};

// Pieces that touch, in the pack's order: one request.
struct fetchRange {
    std::vector<fetchPiece> pieces;
};

// Joins the pieces (in any order) into ranges: each piece starts a new
// range unless it begins where the previous one ended.
std::vector<fetchRange> joinRanges(std::vector<fetchPiece> pieces);

// The length of a piece's bytes in the pack.
uint64_t pieceLength(const fetchPiece& piece);

enum class fetchOutcome { fetched, fallback };

// Where to fetch from: the pack's address and its size in the manifest.
struct fetchSource {
    std::string url;
    uint64_t packSize = 0;
};

// Fetches the ranges into store, each piece into "<store>/<sha256>" (of the
// record's or the chunk's content) once its size and digest match its line.
// The first request goes alone: the others follow once it is answered 206
// with the Content-Range asked for, so that a server ignoring ranges sends
// the whole pack once. A range answered otherwise (another range, or another
// total than the pack's size), or a piece that disagrees with its line, gives
// fallback; a range whose every attempt fails gives the pack download's
// error. Progress tells the bytes of all ranges.
Result<fetchOutcome> fetchPieces(const fetchSource& source, const std::vector<fetchRange>& ranges,
                                 const std::string& store, progress& p, const downloadTuning& tuning);
