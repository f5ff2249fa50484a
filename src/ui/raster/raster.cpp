/*
 * A software renderer for the GUI toolkit's draw data. render_draw_data walks the draw lists in
 * paint order, clips each command to the picture and hands its triangles to Rasterizer, which
 * fills whole rectangles in one go where two triangles form one. Coverage is decided in integer
 * fixed point at pixel centres. Vertex colours and texels are straight, while the picture is
 * premultiplied, so shade and the solid fills convert just before blend. Textures reach a draw
 * command as raw Texture pointers; those of font atlases are owned by a mutex-guarded map, filled
 * by upload_font_atlas and emptied by release_font_atlas.
 */
#include "ui/raster/raster.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qv::ui::raster {
namespace {

// Positions are snapped to 1/256 px; pixel centres lie at +128.
constexpr int kSubBits = 8;
// 64-bit because the edge functions multiply two fixed-point lengths: a 256 px side is 65536
// units, and its square no longer fits in 32 bits.
constexpr std::int64_t kSub = 1 << kSubBits;
constexpr std::int64_t kHalf = kSub / 2;

// round(a * b / 255) for a, b in 0..255, exactly.
inline std::uint32_t mul255(std::uint32_t a, std::uint32_t b) {
    // Adding t >> 8 turns the division by 256 into one by 255. For 128 * 128, t is 16512, and
    // (16512 + 64) >> 8 gives 64, the rounded value of 64.25.
    std::uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Rounds to the nearest 1/256 with floor, so negative positions snap the same way as positive
// ones: 1.5 becomes 384 and -1.5 becomes -384.
inline std::int64_t to_fixed(float v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) * kSub + 0.5)); }

// Smallest integer n with n * kSub >= v.
inline std::int64_t ceil_div_sub(std::int64_t v) { return (v >= 0) ? (v + kSub - 1) >> kSubBits : -((-v) >> kSubBits); }

// A range of whole pixels. Because the end is exclusive, boxes that touch share no pixel, and a
// box clipped away entirely ends up with its start at or past its end.
struct PixelBox {
    int x0, y0, x1, y1;  // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

struct Rgba {
    std::uint32_t r, g, b, a;
};

// Red is in the lowest byte, the toolkit's default colour packing, which is also the byte order of
// the picture.
inline Rgba unpack(ImU32 c) {
    return {c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu, (c >> 24) & 0xFFu};
}

// Source-over of one premultiplied source pixel.
inline void blend(std::uint8_t* d, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    // A source that adds nothing leaves the pixel as it is, and an opaque one replaces it without
    // reading it. Both shortcuts give the same result as the general formula.
    if (a == 0) return;
    if (a == 255) {
        d[0] = static_cast<std::uint8_t>(r);
        d[1] = static_cast<std::uint8_t>(g);
        d[2] = static_cast<std::uint8_t>(b);
        d[3] = 255;
        return;
    }
    // The sums need no clamp as long as each source channel is at most `a`: the scaled destination
    // is at most 255 - a. The callers ensure this by multiplying every channel by the alpha first.
    std::uint32_t ia = 255 - a;
    d[0] = static_cast<std::uint8_t>(r + mul255(d[0], ia));
    d[1] = static_cast<std::uint8_t>(g + mul255(d[1], ia));
    d[2] = static_cast<std::uint8_t>(b + mul255(d[2], ia));
    d[3] = static_cast<std::uint8_t>(a + mul255(d[3], ia));
}

// Vertex colour (straight) times texel (straight), then premultiplied, then blended.
inline void shade(std::uint8_t* d, const Rgba& c, const std::uint8_t* t, bool white_rgb) {
    // Texel alpha scales the vertex alpha, which is how glyph coverage becomes transparency. The
    // product is then the factor that premultiplies the colour.
    std::uint32_t sa = mul255(c.a, t[3]);
    if (sa == 0) return;
    // Multiplying by 255 in mul255 returns the other factor unchanged, so a texture whose colour
    // is white throughout can skip that step with an identical result.
    if (white_rgb) {
        blend(d, mul255(c.r, sa), mul255(c.g, sa), mul255(c.b, sa), sa);
    } else {
        blend(d, mul255(mul255(c.r, t[0]), sa), mul255(mul255(c.g, t[1]), sa), mul255(mul255(c.b, t[2]), sa), sa);
    }
}

const std::uint8_t kWhiteTexel[4] = {255, 255, 255, 255};

// Bilinear sample at texel-space coordinates (u * width - 0.5, v * height - 0.5), clamp to edge.
inline void sample_bilinear(const Texture& tex, float fu, float fv, std::uint8_t out[4]) {
    float su = fu * tex.width - 0.5f;
    float sv = fv * tex.height - 0.5f;
    // Keeps 8 bits of fraction. The floor together with the arithmetic shift and the mask also
    // works left of the first texel centre: fu = 0 gives su = -0.5 and iu = -128, so x = -1 and wx
    // = 128, and both neighbours clamp to texel 0.
    auto iu = static_cast<std::int32_t>(std::floor(su * 256.0f));
    auto iv = static_cast<std::int32_t>(std::floor(sv * 256.0f));
    std::int32_t x = iu >> 8, y = iv >> 8;
    std::uint32_t wx = static_cast<std::uint32_t>(iu & 255), wy = static_cast<std::uint32_t>(iv & 255);
    auto cx = [&](std::int32_t v) { return std::clamp(v, 0, tex.width - 1); };
    auto cy = [&](std::int32_t v) { return std::clamp(v, 0, tex.height - 1); };
    const std::uint8_t* base = tex.rgba.data();
    const std::size_t stride = static_cast<std::size_t>(tex.width) * 4;
    const std::uint8_t* p00 = base + cy(y) * stride + cx(x) * 4;
    const std::uint8_t* p10 = base + cy(y) * stride + cx(x + 1) * 4;
    const std::uint8_t* p01 = base + cy(y + 1) * stride + cx(x) * 4;
    const std::uint8_t* p11 = base + cy(y + 1) * stride + cx(x + 1) * 4;
    for (int k = 0; k < 4; ++k) {
        // The two weight pairs each sum to 256, so the result is scaled by 65536; adding 32768
        // before the shift rounds it. The largest sum, 255 * 65536 + 32768, fits in 32 bits.
        std::uint32_t top = p00[k] * (256 - wx) + p10[k] * wx;
        std::uint32_t bot = p01[k] * (256 - wx) + p11[k] * wx;
        out[k] = static_cast<std::uint8_t>((top * (256 - wy) + bot * wy + 32768) >> 16);
    }
}

inline const std::uint8_t* sample_nearest(const Texture& tex, float fu, float fv) {
    int x = std::clamp(static_cast<int>(std::floor(fu * tex.width)), 0, tex.width - 1);
    int y = std::clamp(static_cast<int>(std::floor(fv * tex.height)), 0, tex.height - 1);
    return &tex.rgba[(static_cast<std::size_t>(y) * tex.width + x) * 4];
}

// Fills shapes into one picture it does not own, using the clip and texture set last. The initial
// clip is empty, so nothing is drawn until set_clip has been called.
class Rasterizer {
public:
    explicit Rasterizer(Image& image) : img_(image) {}

    // The box must lie within the picture. The fill methods limit themselves to it and make no
    // other bounds check before writing.
    void set_clip(const PixelBox& clip) { clip_ = clip; }
    // A missing or zero-sized texture is stored as null, which the fill methods treat as opaque
    // white, leaving the plain vertex colour.
    void set_texture(const Texture* tex) { tex_ = (tex && tex->width > 0 && tex->height > 0) ? tex : nullptr; }

    // An axis-aligned quad: [x0, x1) × [y0, y1) with uv varying linearly from (u0, v0) to (u1, v1).
    void fill_rect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, ImU32 col) {
        // The uv ends swap together with the positions, so a mirrored image stays mirrored.
        if (x1 < x0) std::swap(x0, x1), std::swap(u0, u1);
        if (y1 < y0) std::swap(y0, y1), std::swap(v0, v1);
        std::int64_t fx0 = to_fixed(x0), fx1 = to_fixed(x1), fy0 = to_fixed(y0), fy1 = to_fixed(y1);
        // Takes the pixels whose centres lie in [x0, x1). With x0 = 0.5 and x1 = 2.5 the
        // fixed-point bounds become 0 and 512, hence pixels 0 and 1. The centre of pixel 2 lies
        // exactly on the right edge and belongs to a neighbour starting there, so adjoining
        // translucent rectangles do not blend twice.
        PixelBox box{static_cast<int>(ceil_div_sub(fx0 - kHalf)), static_cast<int>(ceil_div_sub(fy0 - kHalf)),
                     static_cast<int>(ceil_div_sub(fx1 - kHalf)), static_cast<int>(ceil_div_sub(fy1 - kHalf))};
        box.x0 = std::max(box.x0, clip_.x0);
        box.y0 = std::max(box.y0, clip_.y0);
        box.x1 = std::min(box.x1, clip_.x1);
        box.y1 = std::min(box.y1, clip_.y1);
        if (box.empty()) return;
        Rgba c = unpack(col);
        if (c.a == 0) return;
        const std::size_t stride = static_cast<std::size_t>(img_.width) * 4;
        std::uint8_t* row0 = img_.rgba.data() + box.y0 * stride + box.x0 * 4;
        const int w = box.x1 - box.x0;

        // With uv constant in both directions one sample serves the whole rectangle, so colour and
        // alpha are worked out once before the loops.
        bool solid = !tex_ || (u0 == u1 && v0 == v1);
        if (solid) {
            std::uint8_t t[4];
            if (tex_) sample_bilinear(*tex_, u0, v0, t); else std::memcpy(t, kWhiteTexel, 4);
            std::uint32_t sa = mul255(c.a, t[3]);
            if (sa == 0) return;
            std::uint32_t sr = mul255(mul255(c.r, t[0]), sa), sg = mul255(mul255(c.g, t[1]), sa),
                          sb = mul255(mul255(c.b, t[2]), sa);
            if (sa == 255) {
                // Opaque: one row of the colour, copied into every row.
                const std::uint8_t px[4] = {static_cast<std::uint8_t>(sr), static_cast<std::uint8_t>(sg),
                                            static_cast<std::uint8_t>(sb), 255};
                std::uint8_t* first = row0;
                for (int x = 0; x < w; ++x) std::memcpy(first + x * 4, px, 4);
                for (int y = box.y0 + 1; y < box.y1; ++y) std::memcpy(row0 + (y - box.y0) * stride, first, w * 4u);
            } else {
                for (int y = box.y0; y < box.y1; ++y) {
                    std::uint8_t* p = row0 + (y - box.y0) * stride;
                    for (int x = 0; x < w; ++x) blend(p + x * 4, sr, sg, sb, sa);
                }
            }
            return;
        }

        const Texture& tex = *tex_;
        // Texels 1:1 with pixels, both on whole positions (glyphs, unscaled images): copy texel by
        // texel. Decided on texel extents, so that float error in uv does not matter.
        auto whole = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
        const double tu0 = static_cast<double>(u0) * tex.width, tv0 = static_cast<double>(v0) * tex.height;
        const double tu1 = static_cast<double>(u1) * tex.width, tv1 = static_cast<double>(v1) * tex.height;
        // Size is compared with its sign, so a mirrored mapping of any visible size fails here and
        // goes to the bilinear path.
        if (whole(x0) && whole(y0) && whole(tu0) && whole(tv0) && std::fabs((tu1 - tu0) - (x1 - x0)) < 0.01 &&
            std::fabs((tv1 - tv0) - (y1 - y0)) < 0.01) {
            // Moves the texel start by as many pixels as clipping removed. A glyph at x0 = 10 with
            // tu0 = 32 and a clip starting at 13 begins at texel 35.
            const int tx0 = static_cast<int>(std::lround(tu0)) + (box.x0 - static_cast<int>(std::lround(x0)));
            const int ty0 = static_cast<int>(std::lround(tv0)) + (box.y0 - static_cast<int>(std::lround(y0)));
            // The direct copy has no clamping, so a range that leaves the texture falls through to
            // the sampler, which clamps to the edge.
            if (tx0 >= 0 && ty0 >= 0 && tx0 + w <= tex.width && ty0 + (box.y1 - box.y0) <= tex.height) {
                const std::size_t tstride = static_cast<std::size_t>(tex.width) * 4;
                for (int y = box.y0; y < box.y1; ++y) {
                    std::uint8_t* p = row0 + (y - box.y0) * stride;
                    const std::uint8_t* t = tex.rgba.data() + (ty0 + y - box.y0) * tstride + tx0 * 4;
                    for (int x = 0; x < w; ++x) shade(p + x * 4, c, t + x * 4, tex.white_rgb);
                }
                return;
            }
        }
        // uv at the centre of pixel (px, py).
        const float du = (x1 > x0) ? (u1 - u0) / (x1 - x0) : 0.0f;
        const float dv = (y1 > y0) ? (v1 - v0) / (y1 - y0) : 0.0f;
        // Measured from the unclipped corner, so clipping does not shift the image. A 4 px wide
        // rectangle with u from 0 to 1 has du = 0.25 and samples first at 0.125.
        const float uc0 = u0 + (box.x0 + 0.5f - x0) * du;
        const float vc0 = v0 + (box.y0 + 0.5f - y0) * dv;
        std::uint8_t t[4];
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* p = row0 + (y - box.y0) * stride;
            const float v = vc0 + (y - box.y0) * dv;
            for (int x = 0; x < w; ++x) {
                sample_bilinear(tex, uc0 + x * du, v, t);
                shade(p + x * 4, c, t, tex.white_rgb);
            }
        }
    }

    // Tests each pixel centre in the clipped bounding box against three integer edge functions,
    // stepping them by addition. Depending on what varies across the triangle, a covered pixel
    // gets one precomputed colour, or an interpolated colour, texel or both.
    void fill_triangle(const ImDrawVert& a, const ImDrawVert& b0, const ImDrawVert& c0) {
        const ImDrawVert* v[3] = {&a, &b0, &c0};
        std::int64_t X[3], Y[3];
        for (int i = 0; i < 3; ++i) X[i] = to_fixed(v[i]->pos.x), Y[i] = to_fixed(v[i]->pos.y);
        // Twice the signed area. Zero means the corners are collinear: nothing is covered, and the
        // weights below would divide by zero.
        std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if (area == 0) return;
        if (area < 0) {
            // Gives every triangle the same winding, so that inside is positive for all three
            // edges. The vertex pointers swap with the coordinates to keep colours and uv on their
            // own corners.
            std::swap(v[1], v[2]);
            std::swap(X[1], X[2]);
            std::swap(Y[1], Y[2]);
            area = -area;
        }
        std::int64_t minx = std::min({X[0], X[1], X[2]}), maxx = std::max({X[0], X[1], X[2]});
        std::int64_t miny = std::min({Y[0], Y[1], Y[2]}), maxy = std::max({Y[0], Y[1], Y[2]});
        // Unlike fill_rect, the far bounds keep pixels centred exactly on the extreme edge, since
        // the edge rule below decides about them. A maximum x of 2.5 gives (512 >> 8) + 1 = 3, so
        // pixel 2 is tested.
        PixelBox box{static_cast<int>(ceil_div_sub(minx - kHalf)), static_cast<int>(ceil_div_sub(miny - kHalf)),
                     static_cast<int>(((maxx - kHalf) >> kSubBits) + 1), static_cast<int>(((maxy - kHalf) >> kSubBits) + 1)};
        box.x0 = std::max(box.x0, clip_.x0);
        box.y0 = std::max(box.y0, clip_.y0);
        box.x1 = std::min(box.x1, clip_.x1);
        box.y1 = std::min(box.y1, clip_.y1);
        if (box.empty()) return;

        // Edge k is opposite vertex k: w_k(p) = orient(v[k+1], v[k+2], p), positive inside.
        std::int64_t w_row[3], step_x[3], step_y[3];
        const std::int64_t px0 = box.x0 * kSub + kHalf, py0 = box.y0 * kSub + kHalf;
        for (int k = 0; k < 3; ++k) {
            int i = (k + 1) % 3, j = (k + 2) % 3;
            std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
            // Top-left rule: pixels centred exactly on a top or left edge are in, others out.
            bool top_left = (dy == 0 && dx > 0) || dy < 0;
            // The values are integers, so a bias of -1 turns "at least zero" into "above zero" for
            // edges that do not own their centres. Two triangles on opposite sides of a shared
            // edge run along it in opposite directions, so just one of them owns it and a
            // translucent seam is not blended twice.
            w_row[k] = dx * (py0 - Y[i]) - dy * (px0 - X[i]) + (top_left ? 0 : -1);
            // Moving one pixel changes the sample position by kSub units, and the edge function is
            // linear, so a constant step per column and per row replaces the multiplications
            // without accumulating error.
            step_x[k] = -dy * kSub;
            step_y[k] = dx * kSub;
        }

        Rgba c[3];
        for (int i = 0; i < 3; ++i) c[i] = unpack(v[i]->col);
        const bool flat_colour = v[0]->col == v[1]->col && v[1]->col == v[2]->col;
        const bool flat_uv = !tex_ || (v[0]->uv.x == v[1]->uv.x && v[1]->uv.x == v[2]->uv.x &&
                                       v[0]->uv.y == v[1]->uv.y && v[1]->uv.y == v[2]->uv.y);
        const std::size_t stride = static_cast<std::size_t>(img_.width) * 4;

        // Nothing varies, so the premultiplied colour is computed once and the loop only tests
        // coverage.
        if (flat_colour && flat_uv) {
            std::uint8_t t[4];
            if (tex_) sample_bilinear(*tex_, v[0]->uv.x, v[0]->uv.y, t); else std::memcpy(t, kWhiteTexel, 4);
            std::uint32_t sa = mul255(c[0].a, t[3]);
            if (sa == 0) return;
            std::uint32_t sr = mul255(mul255(c[0].r, t[0]), sa), sg = mul255(mul255(c[0].g, t[1]), sa),
                          sb = mul255(mul255(c[0].b, t[2]), sa);
            for (int y = box.y0; y < box.y1; ++y) {
                std::int64_t w0 = w_row[0], w1 = w_row[1], w2 = w_row[2];
                std::uint8_t* p = img_.rgba.data() + y * stride + box.x0 * 4;
                for (int x = box.x0; x < box.x1; ++x, p += 4) {
                    // The OR is negative as soon as one of the three has its sign bit set, so a
                    // single comparison checks all edges.
                    if ((w0 | w1 | w2) >= 0) blend(p, sr, sg, sb, sa);
                    w0 += step_x[0], w1 += step_x[1], w2 += step_x[2];
                }
                for (int k = 0; k < 3; ++k) w_row[k] += step_y[k];
            }
            return;
        }

        // One texel for the whole triangle when its uv does not vary (anti-aliased edges of fills
        // and strokes, which only fade the colour).
        std::uint8_t flat_texel[4];
        if (flat_uv) {
            if (tex_) sample_bilinear(*tex_, v[0]->uv.x, v[0]->uv.y, flat_texel);
            else std::memcpy(flat_texel, kWhiteTexel, 4);
        }
        const bool flat_white = flat_uv && std::memcmp(flat_texel, kWhiteTexel, 4) == 0;
        // Barycentric weights from the edge values (the -1 bias is far below float precision).
        const double inv_area = 1.0 / static_cast<double>(area);
        for (int y = box.y0; y < box.y1; ++y) {
            std::int64_t w0 = w_row[0], w1 = w_row[1], w2 = w_row[2];
            std::uint8_t* p = img_.rgba.data() + y * stride + box.x0 * 4;
            for (int x = box.x0; x < box.x1; ++x, p += 4) {
                if ((w0 | w1 | w2) >= 0) {
                    // The value of an edge divided by the area is the weight of the opposite
                    // vertex. The third weight is taken as the remainder so that the three add up
                    // to one.
                    const float l1 = static_cast<float>(static_cast<double>(w1) * inv_area);
                    const float l2 = static_cast<float>(static_cast<double>(w2) * inv_area);
                    const float l0 = 1.0f - l1 - l2;
                    Rgba pc = c[0];
                    if (!flat_colour) {
                        auto mix = [&](std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
                            // The 0.5 rounds to nearest. Clamping comes before the conversion
                            // because a slightly negative weight could push the sum below zero,
                            // which must not be cast to unsigned.
                            float f = l0 * a0 + l1 * a1 + l2 * a2 + 0.5f;
                            return static_cast<std::uint32_t>(std::clamp(f, 0.0f, 255.0f));
                        };
                        pc = {mix(c[0].r, c[1].r, c[2].r), mix(c[0].g, c[1].g, c[2].g), mix(c[0].b, c[1].b, c[2].b),
                              mix(c[0].a, c[1].a, c[2].a)};
                    }
                    if (flat_uv) {
                        // Colour is interpolated straight and premultiplied in shade, so a fade to
                        // alpha 0 keeps the hue of the vertices.
                        shade(p, pc, flat_texel, flat_white);
                    } else {
                        std::uint8_t t[4];
                        const float u = l0 * v[0]->uv.x + l1 * v[1]->uv.x + l2 * v[2]->uv.x;
                        const float vv = l0 * v[0]->uv.y + l1 * v[1]->uv.y + l2 * v[2]->uv.y;
                        sample_bilinear(*tex_, u, vv, t);
                        shade(p, pc, t, tex_->white_rgb);
                    }
                }
                w0 += step_x[0], w1 += step_x[1], w2 += step_x[2];
            }
            for (int k = 0; k < 3; ++k) w_row[k] += step_y[k];
        }
    }

private:
    Image& img_;
    PixelBox clip_{0, 0, 0, 0};
    const Texture* tex_ = nullptr;
};

// Whether indices i..i+5 form the quad a b c, a c d of an axis-aligned rectangle with one colour
// and uv mapped along the axes (how the toolkit emits filled rectangles, images and glyphs).
inline bool axis_aligned_quad(const ImDrawVert* vtx, const ImDrawIdx* idx, const ImDrawVert** out) {
    // Reads six indices, so the caller must have that many left. The repeated first and third
    // index mark two triangles sharing the diagonal a-c.
    if (idx[3] != idx[0] || idx[4] != idx[2]) return false;
    const ImDrawVert& a = vtx[idx[0]];
    const ImDrawVert& b = vtx[idx[1]];
    const ImDrawVert& c = vtx[idx[2]];
    const ImDrawVert& d = vtx[idx[5]];
    if (a.col != b.col || a.col != c.col || a.col != d.col) return false;
    // a-b and c-d must be horizontal, and a-d and b-c vertical. The comparisons are exact: a shape
    // that is even slightly rotated is drawn as two triangles instead.
    if (a.pos.y != b.pos.y || c.pos.y != d.pos.y || a.pos.x != d.pos.x || b.pos.x != c.pos.x) return false;
    if (a.uv.x != d.uv.x || b.uv.x != c.uv.x || a.uv.y != b.uv.y || c.uv.y != d.uv.y) return false;
    // The diagonal corners hold all four position and uv bounds. They may come in either order, as
    // fill_rect sorts them.
    out[0] = &a;
    out[1] = &c;
    return true;
}

// Owns the font textures, keyed by atlas address. Each Texture sits behind a unique_ptr, so the
// raw pointer handed to its atlas stays valid while other entries come and go. The mutex covers
// the map only; drawing reads the textures without it, so an atlas must not be released or
// uploaded again while its draw data is being rendered.
struct AtlasTextures {
    std::mutex mutex;
    std::map<const ImFontAtlas*, std::unique_ptr<Texture>> by_atlas;
};

AtlasTextures& atlas_textures() {
    static AtlasTextures t;
    return t;
}

}  // namespace

// Copies width * height * 4 bytes, so the source may be freed afterwards. The scan for white stops
// at the first coloured texel, and fully transparent texels count too, since bilinear sampling can
// mix their colour in.
Texture make_texture(int width, int height, const std::uint8_t* rgba) {
    Texture t;
    t.width = width;
    t.height = height;
    t.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    t.white_rgb = true;
    for (std::size_t i = 0; i < t.rgba.size(); i += 4) {
        if (t.rgba[i] != 255 || t.rgba[i + 1] != 255 || t.rgba[i + 2] != 255) {
            t.white_rgb = false;
            break;
        }
    }
    return t;
}

// Sets the size and fills every pixel; negative sizes become 0. The lowest byte of the colour is
// red and the highest alpha, so 0x80000080 is half-transparent red in premultiplied form.
void clear(Image& image, int width, int height, std::uint32_t premultiplied_rgba) {
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    std::uint8_t px[4] = {static_cast<std::uint8_t>(premultiplied_rgba), static_cast<std::uint8_t>(premultiplied_rgba >> 8),
                          static_cast<std::uint8_t>(premultiplied_rgba >> 16), static_cast<std::uint8_t>(premultiplied_rgba >> 24)};
    if (premultiplied_rgba == 0) {
        std::memset(image.rgba.data(), 0, image.rgba.size());
        return;
    }
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::memcpy(&image.rgba[i], px, 4);
}

// Draws over what the picture already holds, so the caller sizes and clears it first.
void render_draw_data(const ImDrawData& data, Image& image) {
    if (image.width <= 0 || image.height <= 0) return;
    Rasterizer r(image);
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    // Vertices are copied and moved only when the display has an offset or a scale; otherwise they
    // are read in place from the draw list.
    const bool transform = origin.x != 0 || origin.y != 0 || scale.x != 1 || scale.y != 1;
    std::vector<ImDrawVert> moved;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        const ImDrawVert* vtx_all = list->VtxBuffer.Data;
        if (transform) {
            moved.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
            for (ImDrawVert& v : moved) {
                v.pos.x = (v.pos.x - origin.x) * scale.x;
                v.pos.y = (v.pos.y - origin.y) * scale.y;
            }
            vtx_all = moved.data();
        }
        const ImDrawIdx* idx_all = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value, not a function, and calling
                // it would crash. There is no render state to reset here.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            float cx0 = (cmd.ClipRect.x - origin.x) * scale.x, cy0 = (cmd.ClipRect.y - origin.y) * scale.y;
            float cx1 = (cmd.ClipRect.z - origin.x) * scale.x, cy1 = (cmd.ClipRect.w - origin.y) * scale.y;
            // A pixel is inside the clip rectangle when its centre is.
            PixelBox clip{static_cast<int>(std::ceil(cx0 - 0.5f)), static_cast<int>(std::ceil(cy0 - 0.5f)),
                          static_cast<int>(std::ceil(cx1 - 0.5f)), static_cast<int>(std::ceil(cy1 - 0.5f))};
            // Limits the clip to the picture, which is the guarantee the fill methods rely on for
            // their writes.
            clip.x0 = std::max(clip.x0, 0);
            clip.y0 = std::max(clip.y0, 0);
            clip.x1 = std::min(clip.x1, image.width);
            clip.y1 = std::min(clip.y1, image.height);
            if (clip.empty()) continue;
            r.set_clip(clip);
            r.set_texture(static_cast<const Texture*>(cmd.TextureId));
            // Indices count from the command's own vertex offset, which lets one list hold more
            // vertices than a 16-bit index can reach.
            const ImDrawVert* vtx = vtx_all + cmd.VtxOffset;
            const ImDrawIdx* idx = idx_all + cmd.IdxOffset;
            const unsigned count = cmd.ElemCount - cmd.ElemCount % 3;
            unsigned i = 0;
            while (i < count) {
                const ImDrawVert* q[2];
                // Needs six indices left; otherwise, or when the shape is not a plain rectangle,
                // one triangle is drawn and the next position is tried.
                if (i + 6 <= count && axis_aligned_quad(vtx, idx + i, q)) {
                    r.fill_rect(q[0]->pos.x, q[0]->pos.y, q[1]->pos.x, q[1]->pos.y, q[0]->uv.x, q[0]->uv.y, q[1]->uv.x,
                                q[1]->uv.y, q[0]->col);
                    i += 6;
                } else {
                    r.fill_triangle(vtx[idx[i]], vtx[idx[i + 1]], vtx[idx[i + 2]]);
                    i += 3;
                }
            }
        }
    }
}

// Makes a copy of the atlas pixels and stores its address as the texture id, which the toolkit
// then puts into draw commands. Uploading the same atlas again replaces and frees its former
// texture, so draw data made before that must no longer be rendered.
void upload_font_atlas(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    auto tex = std::make_unique<Texture>(make_texture(w, h, pixels));
    AtlasTextures& all = atlas_textures();
    std::lock_guard lock(all.mutex);
    // Taken before the move below empties `tex`; the Texture itself stays at the same address.
    atlas.SetTexID(static_cast<ImTextureID>(tex.get()));
    all.by_atlas[&atlas] = std::move(tex);
}

// Frees the pixels but leaves the atlas's texture id as it was, so nothing may be drawn with it
// afterwards. An atlas that was never uploaded has no entry, and the call then does nothing.
void release_font_atlas(const ImFontAtlas& atlas) {
    AtlasTextures& all = atlas_textures();
    std::lock_guard lock(all.mutex);
    all.by_atlas.erase(&atlas);
}

}  // namespace qv::ui::raster
