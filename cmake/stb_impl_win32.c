/* The stb implementations the Linux build takes from Debian's libstb: the glyph builder and
 * rectangle packer ImGui uses, the PNG writer, the image decoder and the resizer. */
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_RECT_PACK_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_rect_pack.h>
#include <stb_truetype.h>
#include <stb_image_write.h>
#include <stb_image.h>
#include <stb_image_resize.h>
