#!/usr/bin/env python3
"""Writes the seed corpus of the plain http reply reader's fuzz target: small
replies as nodes send them (lengths, chunks with extensions and trailers,
bodies that run to the end of the connection, interim replies, redirects,
line ends of a bare LF) and the faults a hostile node may try (bad and huge
sizes, signs and lists in them, lengths that disagree, transfer codings not
read, short bodies, chunks longer than they say, status lines and versions
out of the grammar, replies that are no HTTP at all, headers and trailers at
and past 64 KiB). A 0x01 byte stands for 16 KiB of 'x' in the target's
expanded reading."""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "http")
os.makedirs(out, exist_ok=True)

JSON = b'{"jsonrpc":"2.0","result":"0x539","id":1}'


def head(status=b"200 OK", headers=(), version=b"HTTP/1.1"):
    lines = [version + b" " + status] + [name + b": " + value for name, value in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def length_reply(body=JSON, extra=()):
    return head(headers=[(b"Content-Type", b"application/json"), (b"Content-Length", str(len(body)).encode())]
                + list(extra)) + body


def chunks(*pieces, trailer=b""):
    body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)
    return body + b"0\r\n" + trailer + b"\r\n"


CHUNKED = [(b"Transfer-Encoding", b"chunked")]

seeds = {
    "length.http": length_reply(),
    "length_keep_alive_then_next.http": length_reply() + length_reply(b'{"id":2}'),
    "length_zero.http": head(headers=[(b"Content-Length", b"0")]),
    "chunked.http": head(headers=CHUNKED) + chunks(JSON[:7], JSON[7:]),
    "chunked_extensions_trailers.http": head(headers=CHUNKED)
    + b"7;name=value\r\n" + JSON[:7] + b"\r\n"
    + b"%x ; q=\"a;b\"\r\n" % (len(JSON) - 7) + JSON[7:] + b"\r\n"
    + b"0;last\r\nX-Checksum: abc\r\nX-Other: 1\r\n\r\n",
    "chunked_and_length.http": head(headers=CHUNKED + [(b"Content-Length", b"3")]) + chunks(JSON),
    "until_close_http10.http": head(version=b"HTTP/1.0", headers=[(b"Content-Type", b"text/plain")]) + JSON,
    "http10_keep_alive.http": head(version=b"HTTP/1.0",
                                   headers=[(b"Connection", b"keep-alive"), (b"Content-Length", b"2")]) + b"ok",
    "continue_then_reply.http": head(b"100 Continue") + head(b"103 Early Hints", [(b"Link", b"</a>")]) + length_reply(),
    "no_content.http": head(b"204 No Content", [(b"Content-Length", b"5")]),
    "not_modified_then_bytes.http": head(b"304 Not Modified") + b"stray",
    "redirect.http": head(b"302 Found", [(b"Location", b"/next?a=1"), (b"Content-Length", b"4")]) + b"gone",
    "connection_close.http": length_reply(extra=[(b"Connection", b"close")]),
    "bad_chunk_size.http": head(headers=CHUNKED) + b"zz\r\nhello\r\n0\r\n\r\n",
    "chunk_size_plus.http": head(headers=CHUNKED) + b"+5\r\nhello\r\n0\r\n\r\n",
    "huge_chunk_size.http": head(headers=CHUNKED) + b"ffffffffffffffff\r\nabc",
    "overflowing_chunk_size.http": head(headers=CHUNKED) + b"10000000000000000\r\nabc",
    "chunk_longer_than_its_size.http": head(headers=CHUNKED) + b"5\r\nhelloXX\r\n0\r\n\r\n",
    "chunks_cut_short.http": head(headers=CHUNKED) + b"10\r\nonly a few",
    "huge_length.http": head(headers=[(b"Content-Length", b"18446744073709551615")]) + b"abc",
    "overflowing_length.http": head(headers=[(b"Content-Length", b"99999999999999999999")]) + b"abc",
    "length_cut_short.http": head(headers=[(b"Content-Length", b"100")]) + b"ten bytes.",
    "bad_length.http": head(headers=[(b"Content-Length", b"1e3")]) + b"abc",
    "not_http.http": b"SSH-2.0-OpenSSH_9.2\r\n\r\n",
    "bare_lf_head.http": b"HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
    "short_status.http": b"HTTP/1.1 20\r\n\r\n",
    "head_cut_short.http": b"HTTP/1.1 200 OK\r\nContent-Le",
    "empty.http": b"",
    # Past 64 KiB once expanded: a header line, interim replies, a trailer,
    # a chunk-size line.
    "long_header.http": head(headers=[(b"X-Long", b"\x01" * 4 + b"tail")]) + b"ok",
    "many_interim_replies.http": head(b"100 Continue", [(b"X-Pad", b"\x01")]) * 5 + length_reply(),
    "long_trailer.http": head(headers=CHUNKED) + b"2\r\nok\r\n0\r\nX-Pad: " + b"\x01" * 5 + b"\r\n\r\n",
    "long_chunk_extension.http": head(headers=CHUNKED) + b"2;" + b"\x01" * 5 + b"\r\nok\r\n0\r\n\r\n",
    # Line ends of a bare LF, alone and mixed with CRLF.
    "bare_lf_chunked.http": b"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2;x=y\nok\n1\n!\n0\nX-T: 1\n\n",
    "mixed_line_ends.http": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\n\r\n2\r\nok\n0\n\r\n",
    "chunk_end_bare_cr.http": head(headers=CHUNKED) + b"2\r\nok\rX0\r\n\r\n",
    "stray_crlf_before_status.http": b"\r\n" + length_reply(),
    # The status line's grammar.
    "no_reason_phrase.http": b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
    "four_digit_status.http": b"HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok",
    "version_1x.http": head(version=b"HTTP/1.x", headers=[(b"Content-Length", b"0")]),
    "version_12.http": head(version=b"HTTP/1.2", headers=[(b"Content-Length", b"0")]),
    # Signs and lists in sizes and lengths.
    "chunk_size_space.http": head(headers=CHUNKED) + b" 2\r\nok\r\n0\r\n\r\n",
    "length_plus.http": head(headers=[(b"Content-Length", b"+2")]) + b"ok",
    "length_list_equal.http": head(headers=[(b"Content-Length", b"2, 2,2")]) + b"ok",
    "length_list_differ.http": head(headers=[(b"Content-Length", b"2, 3")]) + b"ok!",
    "length_list_gap.http": head(headers=[(b"Content-Length", b"2,,2")]) + b"ok",
    "length_repeated_equal.http": head(headers=[(b"Content-Length", b"2"), (b"Content-Length", b"2")]) + b"ok",
    "length_repeated_differ.http": head(headers=[(b"Content-Length", b"2"), (b"Content-Length", b"3")]) + b"ok!",
    # Transfer codings other than chunked, alone, over two lines, twice.
    "coding_gzip_chunked.http": head(headers=[(b"Transfer-Encoding", b"gzip, chunked")]) + chunks(b"ok"),
    "coding_two_lines.http": head(headers=[(b"Transfer-Encoding", b"gzip")] + CHUNKED) + chunks(b"ok"),
    "coding_chunked_twice.http": head(headers=[(b"Transfer-Encoding", b"chunked, chunked")]) + chunks(b"ok"),
    "coding_identity_chunked.http": head(headers=[(b"Transfer-Encoding", b"identity"), (b"Transfer-Encoding", b"Chunked")])
    + chunks(b"ok"),
    # A header of exactly 64 KiB, and one byte more, once expanded; so with
    # bare LF line ends.
    "header_at_the_limit.http": b"HTTP/1.1 200 OK\r\nX-Pad: " + b"\x01" * 3 + b"x" * 16356 + b"\r\n\r\nok",
    "header_one_past.http": b"HTTP/1.1 200 OK\r\nX-Pad: " + b"\x01" * 3 + b"x" * 16357 + b"\r\n\r\nok",
    "header_lf_at_the_limit.http": b"HTTP/1.1 200 OK\nX-Pad: " + b"\x01" * 3 + b"x" * 16359 + b"\n\nok",
    "trailer_at_the_limit.http": head(headers=CHUNKED) + b"2\r\nok\r\n0\r\nX-Pad: " + b"\x01" * 3 + b"x" * 16373
    + b"\r\n\r\n",
    "trailer_one_past.http": head(headers=CHUNKED) + b"2\r\nok\r\n0\r\nX-Pad: " + b"\x01" * 3 + b"x" * 16374
    + b"\r\n\r\n",
}

for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {out}")
