// The ownership rules of exported Arrow structures, which a consumer like
// pyarrow exercises only along its own path: children moved out of a batch
// and released later, a batch released while its columns are in use
// elsewhere, schemas released child by child. Run under ASan/LSan, a double
// free or a leak fails here.
#include <gtest/gtest.h>

#include <cstring>

#include "arrow/batch.hpp"
#include "base/failure.hpp"

namespace va = vz::arrow;

namespace {

std::vector<va::Column> filled(std::int64_t rows) {
    std::vector<va::Column> cols;
    cols.emplace_back(va::Type::Int64);
    cols.emplace_back(va::Type::Utf8);
    cols.emplace_back(va::Type::Bool);
    cols.emplace_back(va::Type::Date32);
    for (std::int64_t k = 0; k < rows; ++k) {
        cols[0].append_int(k);
        if (k % 3 == 0) cols[1].append_null();
        else cols[1].append_bytes("row" + std::to_string(k));
        cols[2].append_int(k % 2);
        cols[3].append_int(19000 + k);
    }
    return cols;
}

}  // namespace

TEST(ArrowBatch, LayoutOfTheBuffers) {
    auto cols = filled(10);
    ArrowArray batch;
    va::export_batch(cols, 10, &batch);
    ASSERT_EQ(batch.n_children, 4);
    const ArrowArray* text = batch.children[1];
    EXPECT_EQ(text->length, 10);
    EXPECT_EQ(text->null_count, 4);  // rows 0, 3, 6, 9
    const auto* validity = static_cast<const std::uint8_t*>(text->buffers[0]);
    EXPECT_EQ(validity[0], 0b10110110);
    EXPECT_EQ(validity[1] & 0b11, 0b01);
    const auto* offsets = static_cast<const std::int32_t*>(text->buffers[1]);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 0);
    EXPECT_EQ(offsets[2], 4);  // "row1"
    EXPECT_EQ(std::memcmp(static_cast<const char*>(text->buffers[2]) + offsets[1], "row1", 4), 0);
    const ArrowArray* flags = batch.children[2];
    EXPECT_EQ(flags->buffers[0], nullptr);  // no nulls: no bitmap
    EXPECT_EQ(static_cast<const std::uint8_t*>(flags->buffers[1])[0], 0b10101010);
    // The columns start afresh for the next batch.
    EXPECT_EQ(cols[0].length(), 0);
    batch.release(&batch);
    EXPECT_EQ(batch.release, nullptr);
}

TEST(ArrowBatch, ChildMovedOutOutlivesItsParent) {
    auto cols = filled(100);
    ArrowArray batch;
    va::export_batch(cols, 100, &batch);
    ArrowArray moved = *batch.children[1];
    batch.children[1]->release = nullptr;  // moved, as Arrow's C data interface describes a move
    batch.release(&batch);
    // "row1" … "row99" without every third: 6 of four characters, 60 of five.
    EXPECT_EQ(static_cast<const std::int32_t*>(moved.buffers[1])[100], 6 * 4 + 60 * 5);
    moved.release(&moved);
}

TEST(ArrowBatch, EmptyBatchHasNoNullBuffers) {
    auto cols = filled(0);
    ArrowArray batch;
    va::export_batch(cols, 0, &batch);
    for (std::int64_t c = 0; c < batch.n_children; ++c)
        for (std::int64_t b = 1; b < batch.children[c]->n_buffers; ++b) EXPECT_NE(batch.children[c]->buffers[b], nullptr);
    batch.release(&batch);
}

TEST(ArrowBatch, SchemaChildrenAndMetadata) {
    const std::string meta = va::encode_metadata({{"ARROW:extension:name", "geoarrow.wkb"}});
    ASSERT_EQ(meta.size(), 4 + 4 + 20 + 4 + 12);
    ArrowSchema schema;
    va::export_schema({{"fid", va::Type::Int64, {}}, {"geometry", va::Type::Binary, meta}}, &schema);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 2);
    EXPECT_STREQ(schema.children[1]->format, "z");
    EXPECT_EQ(schema.children[1]->flags, ARROW_FLAG_NULLABLE);
    EXPECT_EQ(std::memcmp(schema.children[1]->metadata, meta.data(), meta.size()), 0);
    EXPECT_EQ(schema.children[0]->metadata, nullptr);
    ArrowSchema moved = *schema.children[0];
    schema.children[0]->release = nullptr;
    schema.release(&schema);
    EXPECT_STREQ(moved.name, "fid");
    moved.release(&moved);
}
