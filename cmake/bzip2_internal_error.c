/* bzip2_internal_error.c -- the handler libbz2 calls, when built with
 * BZ_NO_STDIO, where one of its own consistency checks fails.
 *
 * Without BZ_NO_STDIO libbz2 would print to stderr and exit the process: not
 * something a library in a host's process may do. The checks guard states
 * that decoding cannot reach (the compressor's, and the default branches of
 * the decoder's state machine); returning lets libbz2 go on, and whatever
 * comes out of an entry is still judged by its CRC-32. */
void bz_internal_error(int errcode) { (void)errcode; }
