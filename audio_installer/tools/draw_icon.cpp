// Draws the program's icon (a speaker with sound waves on a rounded tile) at 32 and 16
// pixels and writes it as an .ico file of two 32-bit images.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A colour with its coverage a; all four values range over 0..1.
struct Rgba {
    double r, g, b, a;
};

// Coverage of the artwork at a point of the unit square (0..1 in both axes, y down).
Rgba Shade(double x, double y) {
    // The tile: a rounded square.
    const double inset = 0.04, radius = 0.2;
    // Distance to a rounded square: qx and qy measure how far the point lies beyond the inner
    // square whose corners are rounded off by radius. At the centre, qx = qy = -0.26 and outside =
    // -0.26 - 0.2 = -0.46; at the corner (0, 0), hypot(0.24, 0.24) - 0.2 ≈ 0.14 > 0, so that pixel
    // stays transparent.
    const double qx = std::fabs(x - 0.5) - (0.5 - inset - radius);
    const double qy = std::fabs(y - 0.5) - (0.5 - inset - radius);
    const double outside = std::hypot(std::fmax(qx, 0.0), std::fmax(qy, 0.0)) + std::fmin(std::fmax(qx, qy), 0.0) - radius;
    if (outside > 0) return {0, 0, 0, 0};
    // y grows downward, so the tile is lighter at the top: red 0.23 and green 0.48 at y = 0,
    // against 0.13 and 0.36 at y = 1.
    Rgba tile{0.13 + 0.10 * (1 - y), 0.36 + 0.12 * (1 - y), 0.78, 1};
    const Rgba white{0.97, 0.98, 1.0, 1};
    // The speaker: a box and a cone.
    if (x >= 0.18 && x <= 0.32 && y >= 0.40 && y <= 0.60) return white;
    // The cone widens from a half-height of 0.10 at x = 0.32 to 0.10 + 0.18 * 1.1 ≈ 0.30 at x =
    // 0.50.
    if (x > 0.32 && x <= 0.50 && std::fabs(y - 0.5) <= 0.10 + (x - 0.32) * 1.1) return white;
    // Two waves: arcs around the cone's mouth.
    const double d = std::hypot(x - 0.50, y - 0.5);
    const double angle = std::atan2(y - 0.5, x - 0.50);
    // An angle within ±0.85 rad keeps the arcs on the right of the cone's mouth.
    if (std::fabs(angle) < 0.85 && ((d > 0.13 && d < 0.19) || (d > 0.26 && d < 0.32))) return white;
    return tile;
}

std::vector<uint8_t> Image(int size) {
    // BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask (all zero: alpha decides).
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Each mask row holds one bit per pixel, padded to whole 4-byte words: that gives 4 bytes for
    // both 32 and 16.
    const int mask_row = ((size + 31) / 32) * 4;
    put32(40);
    put32(static_cast<uint32_t>(size));
    // The height counts the colour image and the mask together, hence twice the size.
    put32(static_cast<uint32_t>(size * 2));
    put16(1);
    put16(32);
    put32(0);
    // Image bytes: 32 gives 4096 + 128 = 4224, and 16 gives 1024 + 64 = 1088.
    put32(static_cast<uint32_t>(size * size * 4 + mask_row * size));
    put32(0);
    put32(0);
    put32(0);
    put32(0);
    const int samples = 4;
    for (int row = size - 1; row >= 0; --row) {
        for (int col = 0; col < size; ++col) {
            Rgba sum{0, 0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // 4 × 4 samples at the centres of a sub-pixel grid smooth the edges.
                    const Rgba c = Shade((col + (sx + 0.5) / samples) / size, (row + (sy + 0.5) / samples) / size);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            const double n = samples * samples;
            const double a = sum.a / n;
            // The colour is the coverage-weighted mean, so edge pixels keep the artwork's colour
            // instead of darkening; uncovered pixels get 0.
            auto channel = [&](double premultiplied) {
                return static_cast<uint8_t>(std::lround(a > 0 ? 255.0 * premultiplied / sum.a : 0));
            };
            out.push_back(channel(sum.b));
            out.push_back(channel(sum.g));
            out.push_back(channel(sum.r));
            out.push_back(static_cast<uint8_t>(std::lround(255.0 * a)));
        }
    }
    out.insert(out.end(), static_cast<size_t>(mask_row * size), 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_icon <file.ico>\n");
        return 2;
    }
    const int sizes[] = {32, 16};
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) images.push_back(Image(size));
    std::vector<uint8_t> file = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
    // Images start after the 6-byte header and one 16-byte entry each: the first at 38, the second
    // at 38 + 4224 = 4262.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const uint32_t bytes = static_cast<uint32_t>(images[i].size());
        const uint8_t entry[16] = {static_cast<uint8_t>(sizes[i]), static_cast<uint8_t>(sizes[i]), 0, 0, 1, 0, 32, 0,
                                   static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                                   static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24),
                                   static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
        file.insert(file.end(), entry, entry + 16);
        offset += bytes;
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
