# Compresses IN into OUT with gzip at its highest level, without a time
# stamp in the header, so that the same input always gives the same bytes.
# Run with -DIN and -DOUT.
set(ENV{SOURCE_DATE_EPOCH} 0)
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
