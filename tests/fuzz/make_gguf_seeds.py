#!/usr/bin/env python3
"""Writes the seed corpus of the GGUF header fuzz target (small headers of
every value type, arrays, truncations and hostile counts)."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "gguf")
os.makedirs(out, exist_ok=True)


def s(text: bytes) -> bytes:
    return struct.pack("<Q", len(text)) + text


def kv(key: bytes, typ: int, value: bytes) -> bytes:
    return s(key) + struct.pack("<I", typ) + value


def header(pairs, version=3, count=None, tensors=(), tensor_count=None):
    n = len(pairs) if count is None else count
    t = len(tensors) if tensor_count is None else tensor_count
    return b"GGUF" + struct.pack("<IQQ", version, t, n) + b"".join(pairs) + b"".join(tensors)


def tensor(name: bytes, dims, offset: int, typ: int = 0) -> bytes:
    return s(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<q", d) for d in dims) + \
        struct.pack("<IQ", typ, offset)


arch = kv(b"general.architecture", 8, s(b"llama"))
blocks = kv(b"llama.block_count", 4, struct.pack("<I", 28))
embd = kv(b"llama.embedding_length", 4, struct.pack("<I", 2048))
ctx = kv(b"llama.context_length", 10, struct.pack("<Q", 4096))
hkv = kv(b"llama.attention.head_count_kv", 3, struct.pack("<h", 8))
klen = kv(b"llama.attention.key_length", 2, struct.pack("<H", 128))
tokens = kv(b"tokenizer.ggml.tokens", 9, struct.pack("<IQ", 8, 3) + s(b"a") + s(b"b") + s(b"<s>"))
scores = kv(b"tokenizer.ggml.scores", 9, struct.pack("<IQ", 6, 2) + struct.pack("<ff", 0.5, -1.0))
flag = kv(b"x.flag", 7, b"\x01")
f64 = kv(b"x.f64", 12, struct.pack("<d", 1.5))

seeds = {
    "minimal": header([blocks, embd]),
    "full": header([arch, tokens, scores, flag, f64, blocks, embd, ctx, hkv, klen]),
    "v2": header([arch, blocks, embd], version=2),
    "v1": header([blocks, embd], version=1),
    "bad_magic": b"GGML" + header([blocks, embd])[4:],
    "truncated": header([arch, blocks, embd])[:-3],
    "nested_array": header([kv(b"x.nested", 9, struct.pack("<IQ", 9, 0)), blocks, embd]),
    "empty_array": header([kv(b"x.empty", 9, struct.pack("<IQ", 4, 0)), blocks, embd]),
    "huge_count": header([blocks, embd], count=(1 << 63)),
    "huge_string": b"GGUF" + struct.pack("<IQQ", 3, 0, 1) + struct.pack("<Q", (1 << 62)) + b"abc",
    "huge_array": header([kv(b"x.arr", 9, struct.pack("<IQ", 12, (1 << 62))), blocks]),
    "huge_string_array": header([kv(b"x.arr", 9, struct.pack("<IQ", 8, (1 << 62)) + s(b"a"))]),
    "f32_key": header([kv(b"llama.context_length", 6, struct.pack("<f", 1.0)), blocks, embd]),
    "bad_utf8_key": header([kv(b"\xff\xfe.block_count", 4, struct.pack("<I", 7)), embd]),
    "nan_epsilon": header([arch, blocks, embd, kv(b"llama.attention.layer_norm_rms_epsilon", 6,
                                                   struct.pack("<I", 0x7FC00000))]),
    "bogus_rope": header([arch, blocks, embd, kv(b"llama.rope.scaling.type", 8, s(b"bogus"))]),
    "tensors": header([arch, blocks, embd], tensors=[tensor(b"a", [32], 0), tensor(b"b", [8, 4], 128)]),
    "tensors_align_1": header([arch, blocks, embd, kv(b"general.alignment", 4, struct.pack("<I", 1))],
                              tensors=[tensor(b"a", [3], 0), tensor(b"b", [5], 12)]),
    "tensors_5_dims": header([arch, blocks, embd], tensors=[tensor(b"a", [1, 1, 1, 1, 1], 0)]),
    "tensors_truncated": header([arch, blocks, embd], tensors=[tensor(b"a", [32], 0)])[:-5],
    "huge_tensor_count": header([arch, blocks, embd], tensors=[tensor(b"a", [32], 0)], tensor_count=(1 << 63)),
    "tensor_types": header([arch, blocks, embd],
                           tensors=[tensor(b"token_embd.weight", [32, 4], 0, 8),
                                    tensor(b"blk.0.attn_norm.weight", [32], 160, 1),
                                    tensor(b"blk.0.attn_q.weight", [32, 32], 224, 26),
                                    tensor(b"blk.0.ffn_up.weight", [32, 32], 4320, 99)]),
    "tensor_uses": header([arch, blocks, embd],
                          tensors=[tensor(b"blk.0.attn_q.bias", [32], 0, 1),
                                   tensor(b"blk.0.fresh", [32, 1, 1], 64, 30),
                                   tensor(b"blk.0.ffn_gate_inp.weight", [32, 4], 128, 9),
                                   tensor(b"blk.0.ffn_up_exps.weight", [32, 8, 4], 4224, 26),
                                   tensor(b"blk.0.wide", [32, -1], 8320, 1),
                                   tensor(b"blk.0.huge", [32, 1 << 20, 1 << 20, 1 << 20], 8320, 1)]),
    "tensor_long_name": header([arch, blocks, embd], tensors=[tensor(b"blk.0.attn_q.weight" + b"x" * 60, [8], 0, 26)]),
    "split_count": header([arch, blocks, embd, kv(b"split.count", 2, struct.pack("<H", 3)),
                           kv(b"split.no", 2, struct.pack("<H", 0))],
                          tensors=[tensor(b"output.weight", [32, 4], 0, 9)]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".gguf"), "wb") as f:
        f.write(data)
