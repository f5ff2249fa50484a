// Draws the 128 × 128 brand picture in the palette's colours and writes it as a lossy WebP byte
// array in C++ source. Build and run by hand:
//   g++ -std=c++20 scripts/gen-brand-image.cpp -lwebp -o /tmp/gen && /tmp/gen > src/ui/widgets/brand_image_data.cpp
#include <webp/encode.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    const int n = 128;
    std::vector<std::uint8_t> px(n * n * 4);
    auto put = [&](int x, int y, std::uint32_t hex, float cover) {
        std::uint8_t* p = &px[(y * n + x) * 4];
        const std::uint8_t c[3] = {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex)};
        for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(std::lround(p[k] * (1 - cover) + c[k] * cover));
        p[3] = 255;
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float fx = x + 0.5f - 64, fy = y + 0.5f - 64;
            put(x, y, 0x112283, 1.0f);  // navy field
            const float edge = std::fmin(std::fmin(x + 0.5f, n - x - 0.5f), std::fmin(y + 0.5f, n - y - 0.5f));
            if (edge < 6) put(x, y, 0x060916, 1.0f);                        // badge black rim
            if (edge >= 8 && edge < 10) put(x, y, 0xB89A5A, 1.0f);          // gold inner line
            const float r = std::sqrt(fx * fx + fy * fy);
            const float ring = std::fabs(r - 36) - 5;                       // the ring of the Q
            if (ring < 1) put(x, y, 0xF6F2E7, std::fmin(1.0f, 1 - ring));
            const float tail = std::fabs((fx - fy) / 1.4142f) - 4;          // the tail of the Q
            if (fx > 14 && fx < 46 && fy > 14 && fy < 46 && tail < 1) put(x, y, 0xF6F2E7, std::fmin(1.0f, 1 - tail));
            const float diamond = std::fabs(fx) / 10 + std::fabs(fy) / 16;  // gold diamond
            if (diamond < 1) put(x, y, 0xB89A5A, std::fmin(1.0f, (1 - diamond) * 8));
        }
    }
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeRGBA(px.data(), n, n, n * 4, 75.0f, &out);
    if (size == 0) return 1;
    std::printf("// The brand picture: a %zu-byte lossy WebP of 128 x 128 pixels, made by\n"
                "// scripts/gen-brand-image.cpp.\n#include \"ui/widgets/brand_image.h\"\n\n"
                "namespace qv::ui::widgets {\n\nconst unsigned char kBrandImageWebp[] = {", size);
    for (std::size_t i = 0; i < size; ++i) std::printf("%s0x%02x,", i % 16 ? " " : "\n    ", out[i]);
    std::printf("\n};\nconst std::size_t kBrandImageWebpSize = sizeof kBrandImageWebp;\n\n}  // namespace qv::ui::widgets\n");
    WebPFree(out);
    return 0;
}
