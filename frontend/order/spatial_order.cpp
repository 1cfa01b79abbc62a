// spatial_order.cpp: Hilbert keys and a least-significant-digit radix sort.
//
// The curve is Skilling's ("Programming the Hilbert curve", 2004): his
// transform of the axes' bits into the transposed index, in any dimension.
// In 2-D and 3-D, where the speed matters, the same curve comes from a state
// table instead: every level of the curve is the level above it with the axes
// permuted and reflected (a signed permutation, the state), so one table
// lookup per level gives the level's digit and the next state. That table,
// composed with itself, takes four levels per lookup in 2-D and two in 3-D,
// which shortens the chain of dependent lookups per key. The tables are
// derived from the transform once, on first use, and the tests hold both ways
// of computing the index to the same answer.
//
// Each query's key is packed with its input position into one 64-bit word,
// key above position, and the words are sorted on the key bits only; the sort
// is stable, so queries of one cell stay in input order. The grid has one bit
// per axis more than one cell per query would need: fine enough to separate
// the queries, short enough to keep the sort to two passes for a million 2-D
// or 3-D queries.
#include "order/spatial_order.h"

#include "parallel/parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

namespace halbrin::order {
namespace {

// ---- Skilling's transform ----------------------------------------------------

// The transposed form of the Hilbert index of the n axes' cells (bits each),
// in place. N > 0 fixes n at compile time.
template <size_t N>
void transpose(uint32_t* x, size_t n_, int bits) {
    const size_t n = N > 0 ? N : n_;
    // Undo the excess work of the axes' reflections and exchanges, level by
    // level: where axis i has the level's bit, invert the lower bits of axis
    // 0, else exchange them with axis i's. Masks instead of branches.
    for (int b = bits - 1; b > 0; --b) {
        const uint32_t low = (uint32_t{1} << b) - 1;
        x[0] ^= low & (0u - ((x[0] >> b) & 1u));
        for (size_t i = 1; i < n; ++i) {
            const uint32_t set = 0u - ((x[i] >> b) & 1u);
            const uint32_t t = (x[0] ^ x[i]) & low & ~set;
            x[0] ^= (low & set) | t;
            x[i] ^= t;
        }
    }
    // Gray encode.
    for (size_t i = 1; i < n; ++i) x[i] ^= x[i - 1];
    uint32_t t = 0;
    for (int b = bits - 1; b > 0; --b) t ^= ((uint32_t{1} << b) - 1) & (0u - ((x[n - 1] >> b) & 1u));
    for (size_t i = 0; i < n; ++i) x[i] ^= t;
}

// The index by the transform: the transposed form read bit plane by bit
// plane, axis 0 first.
uint64_t transformIndex(size_t n, int bits, const uint32_t* cell) {
    std::array<uint32_t, 64> x;
    std::copy_n(cell, n, x.begin());
    transpose<0>(x.data(), n, bits);
    uint64_t key = 0;
    for (int b = bits - 1; b >= 0; --b)
        for (size_t i = 0; i < n; ++i) key = (key << 1) | ((x[i] >> b) & 1u);
    return key;
}

// ---- State tables for 2-D and 3-D --------------------------------------------

// A signed permutation of D axes: axis i of the image is axis perm[i] of the
// argument, inverted where bit i of flips is set.
template <size_t D>
struct SignedPermutation {
    std::array<uint8_t, D> perm{};
    uint8_t flips = 0;

    std::array<uint32_t, D> apply(const std::array<uint32_t, D>& x, uint32_t mask) const {
        std::array<uint32_t, D> y{};
        for (size_t i = 0; i < D; ++i) y[i] = x[perm[i]] ^ (((flips >> i) & 1u) ? mask : 0u);
        return y;
    }
    // this after other: x -> this(other(x)).
    SignedPermutation after(const SignedPermutation& other) const {
        SignedPermutation r;
        for (size_t i = 0; i < D; ++i) {
            r.perm[i] = other.perm[perm[i]];
            r.flips = static_cast<uint8_t>(r.flips | ((((flips >> i) ^ (other.flips >> perm[i])) & 1u) << i));
        }
        return r;
    }
    bool operator==(const SignedPermutation&) const = default;
};

// The cell of a level's D bits, axis 0 in the top bit, as coordinates.
template <size_t D>
std::array<uint32_t, D> cellOfBits(uint32_t c) {
    std::array<uint32_t, D> x{};
    for (size_t i = 0; i < D; ++i) x[i] = (c >> (D - 1 - i)) & 1u;
    return x;
}

template <size_t D>
uint64_t transformIndexOf(int bits, const std::array<uint32_t, D>& x) {
    return transformIndex(D, bits, x.data());
}

// entry[state << D | c]: the digit of the level whose bits are c (in the
// state's frame, axis 0 top) in the low D bits, the next state above them.
template <size_t D>
struct StateTable {
    std::vector<uint16_t> entry;
    bool valid = false;
};

template <size_t D>
StateTable<D> deriveTable() {
    constexpr uint32_t kChildren = 1u << D;
    using Perm = SignedPermutation<D>;
    std::vector<Perm> all;
    Perm p;
    for (size_t i = 0; i < D; ++i) p.perm[i] = static_cast<uint8_t>(i);
    do {
        for (uint32_t f = 0; f < kChildren; ++f) {
            p.flips = static_cast<uint8_t>(f);
            all.push_back(p);
        }
    } while (std::next_permutation(p.perm.begin(), p.perm.end()));

    // The top level's digits, and for each top cell c the transform under
    // which the curve goes on inside it: H3(c*4 + y) = digit(c)*8^2 + H2(T_c(y))
    // for every 2-bit y (the tests check the whole curve afterwards).
    std::array<uint32_t, kChildren> digit{};
    std::array<Perm, kChildren> child{};
    for (uint32_t c = 0; c < kChildren; ++c) {
        const auto top = cellOfBits<D>(c);
        digit[c] = static_cast<uint32_t>(transformIndexOf<D>(1, top));
        bool found = false;
        for (const Perm& t : all) {
            bool fits = true;
            for (uint32_t y = 0; y < (1u << (2 * D)) && fits; ++y) {
                std::array<uint32_t, D> low{}, whole{};
                for (size_t i = 0; i < D; ++i) {
                    low[i] = (((y >> (D - 1 - i)) & 1u) << 1) | ((y >> (2 * D - 1 - i)) & 1u);
                    whole[i] = (top[i] << 2) | low[i];
                }
                fits = transformIndexOf<D>(3, whole) ==
                       (uint64_t{digit[c]} << (2 * D)) + transformIndexOf<D>(2, t.apply(low, 3u));
            }
            if (fits) {
                child[c] = t;
                found = true;
                break;
            }
        }
        if (!found) return {};
    }

    // The states reachable from the identity: in state S the level's bits c
    // read as S(c), with S(c)'s digit, and the curve goes on in T_S(c) after S.
    std::vector<Perm> states{all.front()};
    StateTable<D> table;
    for (size_t s = 0; s < states.size(); ++s) {
        for (uint32_t c = 0; c < kChildren; ++c) {
            const auto seen = states[s].apply(cellOfBits<D>(c), 1u);
            uint32_t sc = 0;
            for (size_t i = 0; i < D; ++i) sc |= seen[i] << (D - 1 - i);
            const Perm next = child[sc].after(states[s]);
            auto it = std::find(states.begin(), states.end(), next);
            const auto n = static_cast<uint32_t>(it - states.begin());
            if (it == states.end()) states.push_back(next);
            table.entry.resize(states.size() << D);
            table.entry[(s << D) | c] = static_cast<uint16_t>((n << D) | digit[sc]);
        }
    }
    table.valid = true;
    return table;
}

template <size_t D>
const StateTable<D>& stateTable() {
    static const StateTable<D> table = deriveTable<D>();
    return table;
}

// The levels one lookup of the stepped table takes: 4 in 2-D, 2 in 3-D, so
// that a state's entries (2^(levels*D) of them) stay a few hundred.
template <size_t D>
constexpr int kLevelsPerStep = D == 2 ? 4 : 2;

// The state table run kLevelsPerStep levels at a time: entry[state << (L*D) |
// c], c holding the L levels' cells (the highest level in the top D bits),
// has the L digits in its low L*D bits and the state after them above. It
// gives the key in a quarter (2-D) or half (3-D) of the dependent lookups that
// one level at a time would take.
template <size_t D>
struct SteppedTable {
    std::vector<uint16_t> entry;
    // spread[x]: the L bits of one axis placed D bits apart, lowest level at
    // bit 0, so that the axes' spreads shifted by D-1-i add up to c.
    std::array<uint32_t, 1u << kLevelsPerStep<D>> spread{};
    bool valid = false;
};

template <size_t D>
SteppedTable<D> deriveSteppedTable(const StateTable<D>& single) {
    constexpr int L = kLevelsPerStep<D>;
    constexpr uint32_t kCells = 1u << (L * D);
    constexpr uint32_t kLevelMask = (1u << D) - 1;
    SteppedTable<D> stepped;
    if (!single.valid) return stepped;
    const size_t states = single.entry.size() >> D;
    static_assert(L * D <= 8, "digits and state share 16 bits");
    if (states > 256) return stepped;
    stepped.entry.resize(states * kCells);
    for (size_t s = 0; s < states; ++s) {
        for (uint32_t c = 0; c < kCells; ++c) {
            uint32_t state = static_cast<uint32_t>(s);
            uint32_t digits = 0;
            for (int level = L - 1; level >= 0; --level) {
                const uint32_t cells = (c >> (level * static_cast<int>(D))) & kLevelMask;
                const uint32_t e = single.entry[(state << D) | cells];
                digits = (digits << D) | (e & kLevelMask);
                state = e >> D;
            }
            stepped.entry[(s * kCells) | c] = static_cast<uint16_t>((state << (L * D)) | digits);
        }
    }
    for (uint32_t x = 0; x < stepped.spread.size(); ++x)
        for (int level = 0; level < L; ++level)
            stepped.spread[x] |= ((x >> level) & 1u) << (level * static_cast<int>(D));
    stepped.valid = true;
    return stepped;
}

template <size_t D>
const SteppedTable<D>& steppedTable() {
    static const SteppedTable<D> table = deriveSteppedTable<D>(stateTable<D>());
    return table;
}

// The digits of levels b = top down to stop + 1, one level at a time from
// state, which is left at the state after them.
template <size_t D>
uint64_t singleSteps(const StateTable<D>& table, int top, int stop, const uint32_t* cell, uint32_t& state) {
    uint64_t key = 0;
    for (int b = top; b > stop; --b) {
        uint32_t c = 0;
        for (size_t i = 0; i < D; ++i) c = (c << 1) | ((cell[i] >> b) & 1u);
        const uint32_t e = table.entry[(state << D) | c];
        key = (key << D) | (e & ((1u << D) - 1));
        state = e >> D;
    }
    return key;
}

// The Hilbert index from the tables: the levels above a multiple of L one at a
// time, the rest L at a time.
template <size_t D>
uint64_t steppedIndex(const StateTable<D>& single, const SteppedTable<D>& stepped, int bits, const uint32_t* cell) {
    constexpr int L = kLevelsPerStep<D>;
    constexpr uint32_t kChunk = (1u << L) - 1;
    constexpr uint32_t kDigits = (1u << (L * D)) - 1;
    uint32_t state = 0;
    const int grouped = bits - bits % L;
    uint64_t key = singleSteps<D>(single, bits - 1, grouped - 1, cell, state);
    for (int low = grouped - L; low >= 0; low -= L) {
        uint32_t c = 0;
        for (size_t i = 0; i < D; ++i) c |= stepped.spread[(cell[i] >> low) & kChunk] << (D - 1 - i);
        const uint32_t e = stepped.entry[(state << (L * D)) | c];
        key = (key << (L * D)) | (e & kDigits);
        state = e >> (L * D);
    }
    return key;
}

// ---- Sorting -----------------------------------------------------------------

constexpr int kMaxDigitBits = 12;

// Sorts words stably by their bits [lowBit, lowBit + keyBits), in as few
// passes of at most kMaxDigitBits bits as will do. Each pass counts the
// digits of every range of the words (parallel.h) apart; a word's place is
// then the number of smaller digits, plus the equal digits of the ranges
// before its own, plus those before it in its range: the stable order,
// whatever the number of ranges.
// The words live in uninitialized memory (`Words`), so that their pages are
// first touched by the threads that fill them rather than zeroed by one.
using Words = std::unique_ptr<uint64_t[]>;

void radixSort(Words& words, size_t size, int lowBit, int keyBits, int threads) {
    if (keyBits <= 0 || size < 2) return;
    const auto n = static_cast<int64_t>(size);
    const int passes = (keyBits + kMaxDigitBits - 1) / kMaxDigitBits;
    const int digitBits = (keyBits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digitBits) - 1;
    const size_t digits = size_t{1} << digitBits;
    const auto ranges = static_cast<size_t>(parallel::threadsFor(n, threads));
    Words other = std::make_unique_for_overwrite<uint64_t[]>(size);
    std::vector<size_t> count(ranges * digits);  // count[t * digits + digit]
    for (int shift = lowBit; shift < lowBit + keyBits; shift += digitBits) {
        parallel::forRanges(n, threads, [&](int64_t begin, int64_t end, int t) {
            size_t* c = count.data() + static_cast<size_t>(t) * digits;
            std::fill(c, c + digits, 0);
            for (int64_t i = begin; i < end; ++i) ++c[(words[static_cast<size_t>(i)] >> shift) & mask];
        });
        size_t sum = 0;
        bool oneBucket = false;
        for (size_t digit = 0; digit < digits; ++digit) {
            const size_t before = sum;
            for (size_t t = 0; t < ranges; ++t) sum += std::exchange(count[t * digits + digit], sum);
            oneBucket = oneBucket || sum - before == size;
        }
        if (oneBucket) continue;  // every word has the same digit: no change
        parallel::forRanges(n, threads, [&](int64_t begin, int64_t end, int t) {
            size_t* c = count.data() + static_cast<size_t>(t) * digits;
            for (int64_t i = begin; i < end; ++i) {
                const uint64_t w = words[static_cast<size_t>(i)];
                other[c[(w >> shift) & mask]++] = w;
            }
        });
        words.swap(other);
    }
}

}  // namespace

uint64_t hilbertIndex(int32_t dim, int32_t bits, const uint32_t* cell) {
    if (dim <= 0 || bits <= 0) return 0;
    if (dim == 2 && steppedTable<2>().valid) return steppedIndex<2>(stateTable<2>(), steppedTable<2>(), bits, cell);
    if (dim == 3 && steppedTable<3>().valid) return steppedIndex<3>(stateTable<3>(), steppedTable<3>(), bits, cell);
    return transformIndex(static_cast<size_t>(std::min(dim, 64)), bits, cell);
}

uint64_t hilbertIndexByTransform(int32_t dim, int32_t bits, const uint32_t* cell) {
    if (dim <= 0 || bits <= 0) return 0;
    return transformIndex(static_cast<size_t>(std::min(dim, 64)), bits, cell);
}

pages::PageVector<int64_t> spatialOrder(int32_t dim, const double* queries, int64_t count, int threads,
                                        std::span<const double> meshPoints) {
    pages::PageVector<int64_t> order;
    if (count <= 0) return order;
    if (dim <= 0) {
        order.resize(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), int64_t{0});
        return order;
    }
    const auto d = static_cast<size_t>(dim);
    auto at = [&](int64_t q) { return queries + q * dim; };
    const auto ranges = static_cast<size_t>(parallel::threadsFor(count, threads));

    // Which queries are placed (no NaN), and the box of their finite
    // coordinates, halved so that its extent cannot overflow: per range of
    // the queries, then over the ranges.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lows(ranges * d, inf), highs(ranges * d, -inf);
    std::vector<int64_t> placedIn(ranges);
    std::vector<char> placed(static_cast<size_t>(count));
    parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int t) {
        std::vector<double> low(d, inf), high(d, -inf);  // the range's own, apart from the others' lines
        int64_t n = 0;
        for (int64_t q = begin; q < end; ++q) {
            const bool ok = std::none_of(at(q), at(q) + dim, [](double v) { return std::isnan(v); });
            placed[static_cast<size_t>(q)] = ok;
            if (!ok) continue;
            ++n;
            for (size_t k = 0; k < d; ++k) {
                const double x = at(q)[k] * 0.5;
                if (!std::isfinite(x)) continue;
                low[k] = std::min(low[k], x);
                high[k] = std::max(high[k], x);
            }
        }
        placedIn[static_cast<size_t>(t)] = n;
        std::copy(low.begin(), low.end(), lows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(t) * d));
        std::copy(high.begin(), high.end(), highs.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(t) * d));
    });
    std::vector<double> low(d, inf), high(d, -inf);
    for (size_t t = 0; t < ranges; ++t)
        for (size_t k = 0; k < d; ++k) {
            low[k] = std::min(low[k], lows[t * d + k]);
            high[k] = std::max(high[k], highs[t * d + k]);
        }
    // Laid over the mesh too, the grid is the part of the queries' box that
    // the mesh covers: a query far outside it is clamped to the outermost
    // cells instead of stretching the grid until the others share a cell.
    if (!meshPoints.empty()) {
        std::vector<double> meshLow(d, inf), meshHigh(d, -inf);
        for (size_t i = 0; i + d <= meshPoints.size(); i += d)
            for (size_t k = 0; k < d; ++k) {
                const double x = meshPoints[i + k] * 0.5;
                if (!std::isfinite(x)) continue;
                meshLow[k] = std::min(meshLow[k], x);
                meshHigh[k] = std::max(meshHigh[k], x);
            }
        for (size_t k = 0; k < d; ++k) {
            if (!(meshLow[k] <= meshHigh[k])) continue;
            const double lo = std::max(low[k], meshLow[k]), hi = std::min(high[k], meshHigh[k]);
            if (lo <= hi) {
                low[k] = lo;
                high[k] = hi;
            } else {
                low[k] = meshLow[k];
                high[k] = meshHigh[k];
            }
        }
    }
    std::vector<int64_t> firstWord(ranges);  // where each range's placed queries start in words
    std::exclusive_scan(placedIn.begin(), placedIn.end(), firstWord.begin(), int64_t{0});
    const int64_t numPlaced = firstWord.back() + placedIn.back();

    const int positionBits = std::max(1, static_cast<int>(std::bit_width(static_cast<uint64_t>(count - 1))));
    // Beyond 64 - positionBits axes not even one bit per axis fits in a key:
    // bits is 0, every key is 0 and the queries keep their input order.
    const int64_t wanted = (static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(numPlaced))) + dim - 1) / dim + 1;
    const int bits = static_cast<int>(std::clamp<int64_t>(wanted, 0, std::min(32, (64 - positionBits) / dim)));
    const double cells = std::ldexp(1.0, bits);
    const double lastCell = cells - 1.0;
    std::vector<double> scale(d, 0.0);
    for (size_t k = 0; k < d; ++k)
        if (high[k] > low[k]) scale[k] = cells / (high[k] - low[k]);

    // Each placed query's key above its position, in input order.
    Words words = std::make_unique_for_overwrite<uint64_t[]>(static_cast<size_t>(numPlaced));
    auto fill = [&](auto&& index) {
        parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int t) {
            std::vector<uint32_t> cell(d);  // one per axis: the queries may have any number of rows
            uint64_t* word = words.get() + firstWord[static_cast<size_t>(t)];
            for (int64_t q = begin; q < end; ++q) {
                if (!placed[static_cast<size_t>(q)]) continue;
                const double* x = at(q);
                // Clamped to the grid, infinities included; a NaN (an infinity
                // on an axis without extent) goes to cell 0.
                for (size_t k = 0; k < d; ++k) {
                    const double u = (x[k] * 0.5 - low[k]) * scale[k];
                    cell[k] = static_cast<uint32_t>(u > 0.0 ? (u < lastCell ? u : lastCell) : 0.0);
                }
                *word++ = (index(cell.data()) << positionBits) | static_cast<uint64_t>(q);
            }
        });
    };
    const auto& table2 = stateTable<2>();
    const auto& table3 = stateTable<3>();
    const auto& stepped2 = steppedTable<2>();
    const auto& stepped3 = steppedTable<3>();
    if (dim == 2 && stepped2.valid) {
        fill([&](const uint32_t* c) { return steppedIndex<2>(table2, stepped2, bits, c); });
    } else if (dim == 3 && stepped3.valid) {
        fill([&](const uint32_t* c) { return steppedIndex<3>(table3, stepped3, bits, c); });
    } else {
        fill([&](const uint32_t* c) { return hilbertIndex(dim, bits, c); });
    }
    radixSort(words, static_cast<size_t>(numPlaced), positionBits, dim * bits, threads);

    // The placed queries' positions in key order, then the others in input order.
    order.resize(static_cast<size_t>(count));
    const uint64_t positionMask = (uint64_t{1} << positionBits) - 1;
    parallel::forRanges(numPlaced, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i)
            order[static_cast<size_t>(i)] = static_cast<int64_t>(words[static_cast<size_t>(i)] & positionMask);
    });
    auto next = order.begin() + numPlaced;
    for (int64_t q = 0; q < count; ++q)
        if (!placed[static_cast<size_t>(q)]) *next++ = q;
    return order;
}

namespace {

// Columns ahead whose source and destination are fetched while one is copied:
// one side of every copy is in random order, and overlapping its cache misses
// takes about a third off a large permutation of 3-D points.
constexpr size_t kCopyAhead = 16;

// Copies columns of Rows doubles (0: rows, at run time) from src to dst, the
// column positions given by from(i) and to(i) for i in [begin, end). Columns are
// a few doubles long, so a fixed length copies them inline instead of calling
// memmove for every one.
template <int64_t Rows, typename From, typename To>
void copyColumns(const double* src, int64_t rows, size_t begin, size_t end, From from, To to, double* dst) {
    const int64_t r = Rows > 0 ? Rows : rows;
    for (size_t i = begin; i < end; ++i) {
#if defined(__GNUC__)
        if (i + kCopyAhead < end) {
            __builtin_prefetch(src + from(i + kCopyAhead) * r);
            __builtin_prefetch(dst + to(i + kCopyAhead) * r, 1);
        }
#endif
        const double* a = src + from(i) * r;
        double* b = dst + to(i) * r;
        for (int64_t k = 0; k < r; ++k) b[k] = a[k];
    }
}

// The same over [0, count), in ranges on up to `threads` threads: every
// destination column is written once, so the ranges do not meet.
template <typename From, typename To>
void copyColumnsOf(const double* src, int64_t rows, size_t count, From from, To to, double* dst, int threads) {
    parallel::forRanges(static_cast<int64_t>(count), threads, [&](int64_t first, int64_t last, int) {
        const auto begin = static_cast<size_t>(first), end = static_cast<size_t>(last);
        switch (rows) {
        case 1:
            copyColumns<1>(src, rows, begin, end, from, to, dst);
            break;
        case 2:
            copyColumns<2>(src, rows, begin, end, from, to, dst);
            break;
        case 3:
            copyColumns<3>(src, rows, begin, end, from, to, dst);
            break;
        case 4:
            copyColumns<4>(src, rows, begin, end, from, to, dst);
            break;
        default:
            copyColumns<0>(src, rows, begin, end, from, to, dst);
            break;
        }
    });
}

}  // namespace

void gatherColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst, int threads) {
    copyColumnsOf(
        src, rows, order.size(), [&](size_t i) { return order[i]; }, [](size_t i) { return static_cast<int64_t>(i); },
        dst, threads);
}

void scatterColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst, int threads) {
    copyColumnsOf(
        src, rows, order.size(), [](size_t i) { return static_cast<int64_t>(i); }, [&](size_t i) { return order[i]; },
        dst, threads);
}

}  // namespace halbrin::order
