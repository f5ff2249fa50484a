// libFuzzer target: the table-file decoder and the protobuf scanner on arbitrary bytes; what
// decodes must encode and decode again to the same rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "native/datatable/table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)qv::datatable::scan_protobuf_fields(bytes);
    auto rows = qv::datatable::decode_table_publicmessage(bytes);
    if (rows.ok()) {
        const std::string again = qv::datatable::encode_table_publicmessage("c_fuzz_en", *rows);
        auto back = qv::datatable::decode_table_publicmessage(again);
        if (!back.ok() || *back != *rows) __builtin_trap();
    }
    std::size_t pos = 0;
    (void)qv::datatable::read_varint(bytes, pos);
    if (pos > size) __builtin_trap();
    return 0;
}
