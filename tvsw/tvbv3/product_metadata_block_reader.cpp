#include "tvsw/tvbv3/product_metadata_block_reader.h"

#include <QDebug>

namespace tvsw {
namespace tvbv3 {
namespace v1 {
namespace detail {

void report_mismatched_header_version()
{
    qDebug() << "Failed to extract KBU metadata header: " << "Mis-matched block header version.";
}

} // namespace detail

template class ProductMetadataBlockReader<EmptyExtendedHeaderFields>;

} // namespace v1
} // namespace tvbv3
} // namespace tvsw
