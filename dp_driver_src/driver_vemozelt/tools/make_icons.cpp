// Draws the status icons that the device properties name ("{vemozelt}/icons/*.png"): a
// headset and two hand controllers, one small RGBA PNG per state. Our own artwork, made at
// build time so that no binary file is kept in the sources.
//
//   make_icons <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Side length of every icon. A 32x32 RGBA image gives 32 scanlines of 1 filter byte plus 128 pixel
// bytes, so 4128 raw bytes, which fit in one stored deflate block.
constexpr int kSize = 32;

struct Rgba {
    uint8_t r, g, b, a;
};

class Image {
public:
    // Starts fully transparent, so every pixel left undrawn shows through. This is also what lets
    // a shape cut holes by painting transparent pixels.
    Image() : pixels_(kSize * kSize, Rgba{0, 0, 0, 0}) {}
    void Set(int x, int y, Rgba c) {
        // Out-of-range points are dropped silently. A shape near the edge, such as the alert dot
        // at (27, 5) with radius 4, only loses the pixels outside the image.
        if (x >= 0 && y >= 0 && x < kSize && y < kSize) pixels_[y * kSize + x] = c;
    }
    // Both corners are inclusive: FillRect(0, 13, 3, 16) paints 4x4 pixels. If x1 < x0 or y1 < y0,
    // nothing is drawn.
    void FillRect(int x0, int y0, int x1, int y1, Rgba c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    // A disc, or a ring when inner > 0.
    void Disc(float cx, float cy, float outer, float inner, Rgba c) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // Distance is measured from the pixel centre. A disc centred at 10.5 is therefore
                // symmetric about pixel column 10.
                const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                if (d <= outer && d >= inner) Set(x, y, c);
            }
    }
    const std::vector<Rgba>& Pixels() const { return pixels_; }

private:
    std::vector<Rgba> pixels_;
};

// The raw register is returned without the final inversion, and Chunk applies that XOR. The mask
// 0u - (crc & 1u) is all ones only when the low bit is set, so the polynomial is XORed in without
// a branch.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Most significant byte first, as PNG needs: 4128 is written as 00 00 10 20.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The CRC covers the 4 type bytes and the data, but not the length field.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, Crc32(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// A zlib stream of stored (uncompressed) deflate blocks: small enough at this size, and no
// compression library needed.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw) {
    // A zlib header whose 16-bit value, 0x7801, is a multiple of 31, as the zlib check requires.
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t pos = 0;
    // The do-while emits at least one final block, even for empty input. Example for 4128 bytes:
    // the first byte is 1 (last block, stored), LEN is 20 10 and NLEN is its complement, DF EF.
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n & 0xFF));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n & 0xFF));
        out.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
        out.insert(out.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 of the uncompressed bytes, stored big-endian, closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32(out, (b << 16) | a);
    return out;
}

bool WritePng(const std::string& path, const Image& image) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < kSize; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < kSize; ++x) {
            const Rgba& p = image.Pixels()[y * kSize + x];
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32(header, kSize);
    Put32(header, kSize);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", ZlibStored(raw));
    Chunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The file is closed even after a short write, and the result is true only if both the write
    // and the close succeeded.
    return std::fclose(f) == 0 && ok;
}

struct State {
    const char* name;
    Rgba colour;
    bool alert;    // an orange dot in the corner
    bool low;      // a red battery bar
    bool dimmed;   // half transparent
};

// Each state gives three files (headset, left and right controller), so 24 PNGs in all.
const State kStates[] = {
    {"off", {128, 128, 128, 255}, false, false, false},
    {"searching", {64, 140, 255, 255}, false, false, false},
    {"searching_alert", {64, 140, 255, 255}, true, false, false},
    {"ready", {60, 200, 90, 255}, false, false, false},
    {"ready_alert", {60, 200, 90, 255}, true, false, false},
    {"error", {220, 50, 50, 255}, false, false, false},
    {"standby", {60, 200, 90, 255}, false, false, true},
    {"ready_low", {60, 200, 90, 255}, false, true, false},
};

void DrawHeadset(Image& img, Rgba c) {
    img.FillRect(3, 10, 28, 22, c);                  // the visor
    img.FillRect(0, 13, 3, 16, c);                   // straps
    img.FillRect(28, 13, 31, 16, c);
    const Rgba lens{30, 30, 40, 255};
    img.Disc(10.5f, 16.5f, 4.0f, 0.0f, lens);
    img.Disc(21.5f, 16.5f, 4.0f, 0.0f, lens);
    // This must come after the visor and lenses, because it overwrites them with transparent
    // pixels.
    img.FillRect(14, 19, 17, 22, Rgba{0, 0, 0, 0});  // the nose cut-out
}

void DrawController(Image& img, Rgba c, bool left) {
    // The two sides are placed as mirror images: ring centres at 13 and 19 sum to the width, and
    // the grip sits on the opposite side of the ring.
    const float ring_x = left ? 13.0f : 19.0f;
    img.Disc(ring_x, 10.0f, 9.0f, 6.0f, c);          // the tracking ring
    const int grip_x = left ? 16 : 12;
    img.FillRect(grip_x, 12, grip_x + 4, 29, c);     // the grip
    img.Disc(grip_x + 2.5f, 14.5f, 1.6f, 0.0f, Rgba{30, 30, 40, 255});  // the stick
}

// Drawn after the body with full alpha, so a dimmed state still shows its decorations opaque.
void Decorate(Image& img, const State& s) {
    if (s.alert) img.Disc(27.0f, 5.0f, 4.0f, 0.0f, Rgba{255, 150, 0, 255});
    if (s.low) img.FillRect(2, 28, 9, 31, Rgba{230, 40, 40, 255});
}

Rgba Shade(const State& s) {
    Rgba c = s.colour;
    // Only alpha changes. PNG stores straight (not premultiplied) alpha, so the colour channels
    // stay as they are.
    if (s.dimmed) c.a = 110;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const State& s : kStates) {
        Image headset;
        DrawHeadset(headset, Shade(s));
        Decorate(headset, s);
        // The first failed write stops the run with exit code 1; a wrong argument count gives 2.
        if (!WritePng(folder + "/headset_" + s.name + ".png", headset)) return 1;
        for (int side = 0; side < 2; ++side) {
            Image controller;
            DrawController(controller, Shade(s), side == 0);
            Decorate(controller, s);
            const std::string name = std::string(side == 0 ? "left" : "right") + "_controller_" + s.name;
            if (!WritePng(folder + "/" + name + ".png", controller)) return 1;
        }
    }
    return 0;
}
