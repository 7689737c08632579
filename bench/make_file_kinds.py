#!/usr/bin/env python3
"""Writes files of many kinds made by the tools that make them, N of each,
into OUT/KIND/, for bench/presence_corpus to judge under many keys
(scripts/measure-kinds.sh runs both). The kinds are those whose ends a
stamp is most likely to misjudge: data with fields never written (fills),
binary containers that end in small fields and zeros, string tables,
objects and executables, fonts, databases, media, archives, disk images,
logs and fixed-width records. A kind whose tool is missing is skipped and
said so.

  python3 bench/make_file_kinds.py OUT [N] [SEED]
"""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

OUT = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
RNG = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2027)
WORDS = ["alpha", "Bravo", "config", "default", "Enabled", "file", "Gamma", "history", "index", "Journal",
         "kernel", "Level", "Mount", "network", "Option", "printer", "Queue", "render", "Server", "timeout",
         "User", "volume", "Widget", "Müller", "Köln", "café", "NAME", "VALUE", "Smith", "maxCount"]
KINDS = {}


def kind(name, share=1.0):
    def register(make):
        KINDS[name] = (make, share)
        return make
    return register


def word():
    return RNG.choice(WORDS)


def phrase(n=3):
    return " ".join(word() for _ in range(RNG.randint(1, n)))


# ---- scientific data -----------------------------------------------------------

@kind("netcdf3")
def netcdf3(path):
    import netCDF4
    import numpy as np
    with netCDF4.Dataset(path, "w", format=RNG.choice(["NETCDF3_CLASSIC", "NETCDF3_64BIT_OFFSET"])) as ds:
        ds.title = phrase()
        ds.createDimension("x", RNG.randint(1, 40))
        for i in range(RNG.randint(1, 5)):
            dtype = RNG.choice(["i1", "i2", "i4", "f4", "f8", "S1"])
            var = ds.createVariable(f"v{i}", dtype, ("x",))
            var.units = word()
            if RNG.randrange(3) == 0 and dtype != "S1":
                var[:] = np.arange(len(ds.dimensions["x"])) % RNG.choice([2, 10, 100])
            # otherwise never written: the file holds the type's fill value


@kind("netcdf4")
def netcdf4(path):
    import netCDF4
    import numpy as np
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("t", RNG.randint(1, 30))
        for i in range(RNG.randint(1, 4)):
            var = ds.createVariable(f"v{i}", RNG.choice(["i2", "i4", "f4", "f8", "u1"]), ("t",))
            if RNG.randrange(2):
                var[:] = np.zeros(len(ds.dimensions["t"]))


@kind("hdf5")
def hdf5(path):
    import h5py
    import numpy as np
    with h5py.File(path, "w") as f:
        for i in range(RNG.randint(1, 4)):
            shape = tuple(RNG.randint(1, 20) for _ in range(RNG.randint(1, 2)))
            data = RNG.choice([np.zeros(shape), np.ones(shape, dtype="i2"), np.arange(np.prod(shape)).reshape(shape) % 7])
            ds = f.create_dataset(f"g{i % 2}/d{i}", data=data)
            ds.attrs["name"] = phrase()


def npy(path, array):
    import numpy as np
    np.save(path, array)
    os.rename(path + ".npy", path)


@kind("npy-zeros")
def npy_zeros(path):
    import numpy as np
    npy(path, np.zeros(RNG.randint(1, 64), dtype=RNG.choice(["f8", "f4", "i8", "i4", "u1", "i2"])))


@kind("npy-small-integers")
def npy_small(path):
    import numpy as np
    npy(path, np.array([RNG.randrange(RNG.choice([2, 10, 300])) for _ in range(RNG.randint(1, 200))],
                       dtype=RNG.choice(["i8", "i4", "i2", "u2", "u8"])))


@kind("npy-floats")
def npy_floats(path):
    import numpy as np
    npy(path, np.array([RNG.choice([0.0, 1.0, 0.5, RNG.random()]) for _ in range(RNG.randint(1, 100))],
                       dtype=RNG.choice(["f8", "f4"])))


@kind("npy-strings")
def npy_strings(path):
    import numpy as np
    dtype = RNG.choice(["S16", "U8", "S24"])
    texts = [phrase() for _ in range(RNG.randint(1, 20))]
    npy(path, np.array([t.encode() if dtype[0] == "S" else t for t in texts], dtype=dtype))


@kind("npz")
def npz(path):
    import numpy as np
    with open(path, "wb") as f:
        np.savez(f, a=np.zeros(RNG.randint(1, 30)), b=np.arange(RNG.randint(1, 30)))


# ---- serialised documents ---------------------------------------------------------

def document():
    doc = {}
    for _ in range(RNG.randint(1, 8)):
        key = word().lower()
        doc[key] = RNG.choice([RNG.randrange(5), RNG.randrange(100000), phrase(), True, False, None, 0.0,
                               [RNG.randrange(3) for _ in range(RNG.randint(0, 4))], {"n": RNG.randrange(3)}])
    return doc


@kind("bson")
def bson_kind(path):
    import bson
    with open(path, "wb") as f:
        for _ in range(RNG.randint(1, 5)):
            f.write(bson.BSON.encode(document()))


@kind("msgpack")
def msgpack_kind(path):
    import msgpack
    with open(path, "wb") as f:
        for _ in range(RNG.randint(1, 5)):
            f.write(msgpack.packb(document()))


@kind("cbor")
def cbor_kind(path):
    import cbor2
    with open(path, "wb") as f:
        for _ in range(RNG.randint(1, 5)):
            f.write(cbor2.dumps(document()))


@kind("pickle")
def pickle_kind(path):
    import pickle
    with open(path, "wb") as f:
        pickle.dump(document(), f, protocol=RNG.randint(0, 5))


@kind("marshal")
def marshal_kind(path):
    import marshal
    with open(path, "wb") as f:
        f.write(marshal.dumps(compile(f"x = {RNG.randrange(100)}\nname = {phrase()!r}\n", "m", "exec")))


@kind("protobuf-like records")
def varint_records(path):
    out = bytearray()
    for _ in range(RNG.randint(1, 30)):
        text = phrase().encode()
        out += bytes([0x08, RNG.randrange(128), 0x12, len(text)]) + text + bytes([0x18, RNG.randrange(3)])
    with open(path, "wb") as f:
        f.write(out)


# ---- databases -----------------------------------------------------------------------

@kind("sqlite")
def sqlite_kind(path):
    import sqlite3
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t (id INTEGER, name TEXT, v REAL, b BLOB)")
    for r in range(RNG.randint(1, 80)):
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", (r, phrase(), RNG.choice([0.0, 1.5, r]), bytes(RNG.randrange(8))))
    db.commit()
    db.close()


def directory_kind(path, fill):
    # A database that is a directory: its files go in as files of the kind.
    tmp = tempfile.mkdtemp(dir=os.path.dirname(path))
    fill(tmp)
    for i, name in enumerate(sorted(os.listdir(tmp))):
        source = os.path.join(tmp, name)
        if os.path.isfile(source) and os.path.getsize(source) >= 24:
            shutil.move(source, f"{path}.{i}")
    shutil.rmtree(tmp)


@kind("leveldb", share=0.3)
def leveldb_kind(path):
    import plyvel

    def fill(directory):
        db = plyvel.DB(directory, create_if_missing=True)
        for i in range(RNG.randint(1, 400)):
            db.put(f"{word()}{i}".encode(), phrase().encode() * RNG.randint(1, 3))
        db.close()
    directory_kind(path, fill)


@kind("lmdb", share=0.3)
def lmdb_kind(path):
    import lmdb

    def fill(directory):
        env = lmdb.open(directory, map_size=1 << 22)
        with env.begin(write=True) as txn:
            for i in range(RNG.randint(1, 200)):
                txn.put(f"{word()}{i}".encode(), phrase().encode())
        env.close()
    directory_kind(path, fill)


@kind("ole compound files")
def ole_kind(path):
    # The layout of an OLE compound file, as office suites write it: a
    # header, sectors of data, a FAT sector of chain links and free sectors.
    sector = 512
    header = bytearray(sector)
    header[:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    data = bytearray()
    for _ in range(RNG.randint(1, 6)):
        block = (phrase(6).encode("utf-16-le") * 40)[:sector]
        data += block.ljust(sector, b"\0")
    fat = bytearray(b"\xff\xff\xff\xff" * (sector // 4))
    for i in range(len(data) // sector):
        struct.pack_into("<I", fat, 4 * i, i + 1)
    with open(path, "wb") as f:
        f.write(header + data + fat)


# ---- executables and objects -----------------------------------------------------------

def source():
    # Functions, a class with a member function (a mangled name in the
    # string table) and a string, named from the words.
    ascii_words = [w for w in WORDS if w.isascii()]
    names = [f"{RNG.choice(ascii_words)}{i}" for i in range(RNG.randint(1, 6))]
    body = "\n".join(f"int {n}(int x) {{ return x * {RNG.randrange(9)} + {len(n)}; }}" for n in names)
    struct = RNG.choice(ascii_words).capitalize() + "Type"
    method = RNG.choice(ascii_words) + RNG.choice(["Count", "Size", "Name"])
    cls = f"struct {struct} {{ int field; static int {method}(const char* p); }};\n"
    cls += f"int {struct}::{method}(const char* p) {{ return p[0]; }}\n"
    return body + "\n" + cls + f'const char* note = "{phrase()}";\n'


def compile_kind(path, compiler, flags):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "s.cpp")
        with open(src, "w") as f:
            f.write(source())
        subprocess.run([compiler, *flags, "-O" + RNG.choice("0123s"), "-o", path, src], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@kind("mach-o objects", share=0.3)
def macho(path):
    compile_kind(path, "clang++", ["-target", RNG.choice(["x86_64-apple-macos11", "arm64-apple-macos11"]), "-c"])


@kind("pe objects", share=0.3)
def pe_objects(path):
    compile_kind(path, RNG.choice(["x86_64-w64-mingw32-g++", "i686-w64-mingw32-g++"]), ["-c"])


@kind("pe executables", share=0.2)
def pe_exe(path):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "s.c")
        with open(src, "w") as f:
            f.write(f'int main(void) {{ return {RNG.randrange(9)}; }}\nconst char* n = "{phrase()}";\n')
        subprocess.run([RNG.choice(["x86_64-w64-mingw32-gcc", "i686-w64-mingw32-gcc"]), "-o", path, src],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@kind("elf objects", share=0.3)
def elf_objects(path):
    compile_kind(path, "g++", ["-c"])


# ---- fonts, media, images ---------------------------------------------------------------

@kind("ttf fonts", share=0.3)
def ttf(path):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    glyphs = [".notdef"] + [chr(c) for c in range(ord("a"), ord("a") + RNG.randint(1, 20))]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({ord(g): g for g in glyphs[1:]})
    pen_glyphs = {}
    for g in glyphs:
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0)); pen.lineTo((0, RNG.randint(100, 700))); pen.lineTo((500, 0)); pen.closePath()
        pen_glyphs[g] = pen.glyph()
    fb.setupGlyf(pen_glyphs)
    fb.setupHorizontalMetrics({g: (600, 0) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": word(), "styleName": RNG.choice(["Regular", "Bold"])})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


@kind("wav")
def wav(path):
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(RNG.choice([1, 2]))
        w.setsampwidth(RNG.choice([1, 2]))
        w.setframerate(RNG.choice([8000, 44100]))
        quiet = RNG.randrange(2) == 0
        w.writeframes(bytes(0 if quiet else RNG.randrange(256) for _ in range(RNG.randint(2, 2000))))


def image(path, fmt):
    from PIL import Image
    size = (RNG.randint(1, 40), RNG.randint(1, 40))
    color = RNG.choice([(0, 0, 0), (255, 255, 255), tuple(RNG.randrange(256) for _ in range(3))])
    im = Image.new("RGB", size, color)
    for _ in range(RNG.randint(0, 20)):
        im.putpixel((RNG.randrange(size[0]), RNG.randrange(size[1])), tuple(RNG.randrange(256) for _ in range(3)))
    with open(path, "wb") as f:
        im.save(f, format=fmt)


for _fmt in ["PNG", "JPEG", "GIF", "BMP", "TIFF", "ICO"]:
    kind(f"{_fmt.lower()} images")(lambda path, fmt=_fmt: image(path, fmt))


@kind("midi")
def midi(path):
    track = bytearray()
    for _ in range(RNG.randint(1, 50)):
        track += bytes([0, 0x90, RNG.randrange(128), RNG.randrange(128), RNG.randrange(100), 0x80, 60, 0])
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)


# ---- archives and disk images -------------------------------------------------------------

@kind("zip")
def zip_kind(path):
    import zipfile
    with zipfile.ZipFile(path, "w", RNG.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])) as z:
        for i in range(RNG.randint(1, 5)):
            z.writestr(f"{word()}{i}.txt", phrase(8) * RNG.randint(1, 20))


@kind("tar")
def tar_kind(path):
    import tarfile
    with tarfile.open(path, "w", format=RNG.choice([tarfile.USTAR_FORMAT, tarfile.GNU_FORMAT, tarfile.PAX_FORMAT])) as t:
        for i in range(RNG.randint(1, 4)):
            data = (phrase(6) * RNG.randint(1, 30)).encode()
            info = tarfile.TarInfo(f"{word()}{i}")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


@kind("compressed streams")
def compressed(path):
    import bz2
    import gzip
    import lzma
    data = (phrase(8) * RNG.randint(1, 50)).encode()
    with open(path, "wb") as f:
        f.write(RNG.choice([gzip.compress, bz2.compress, lzma.compress, zlib.compress])(data))


@kind("fat disk images", share=0.1)
def fat_image(path):
    subprocess.run(["mkfs.vfat", "-C", path, str(RNG.choice([64, 128, 256]))], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for i in range(RNG.randint(0, 3)):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(phrase(8) * RNG.randint(1, 40))
        subprocess.run(["mcopy", "-i", path, f.name, f"::f{i}.txt"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.unlink(f.name)


@kind("ext2 disk images", share=0.05)
def ext_image(path):
    with open(path, "wb") as f:
        f.truncate(RNG.choice([256, 512]) * 1024)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


@kind("iso images", share=0.05)
def iso_image(path):
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(RNG.randint(1, 3)):
            with open(os.path.join(tmp, f"f{i}.txt"), "w") as f:
                f.write(phrase(8) * RNG.randint(1, 40))
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", path, tmp], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---- text, logs and records -------------------------------------------------------------------

@kind("logs")
def logs(path):
    with open(path, "w") as f:
        for i in range(RNG.randint(1, 60)):
            f.write(f"2026-12-{RNG.randint(1, 31):02d}T{RNG.randrange(24):02d}:00:00 {word()}[{RNG.randrange(9999)}]: "
                    f"{phrase(6)}\n")


@kind("json")
def json_kind(path):
    import json
    with open(path, "w") as f:
        json.dump([document() for _ in range(RNG.randint(1, 6))], f, indent=RNG.choice([None, 2]))


@kind("csv")
def csv_kind(path):
    with open(path, "w") as f:
        for _ in range(RNG.randint(1, 60)):
            f.write(",".join([word(), str(RNG.randrange(1000)), f"{RNG.random():.3f}"]) + RNG.choice(["\n", "\r\n"]))


@kind("fixed records")
def fixed(path):
    # A mainframe's or COBOL program's records: text fields padded with
    # spaces, zoned numbers, packed decimals.
    with open(path, "wb") as f:
        for _ in range(RNG.randint(1, 40)):
            f.write(phrase().encode().ljust(20, b" ")[:20] + str(RNG.randrange(10 ** 6)).rjust(8, "0").encode() +
                    bytes([RNG.randrange(0x0A), 0x0C]) + RNG.choice([b"", b"\n"]))


@kind("ebcdic records")
def ebcdic(path):
    with open(path, "wb") as f:
        for _ in range(RNG.randint(1, 40)):
            f.write(phrase().ljust(24)[:24].encode(RNG.choice(["cp037", "cp500", "cp1140"])) +
                    str(RNG.randrange(10 ** 4)).rjust(6).encode("cp037"))


@kind("utf-16 text")
def utf16(path):
    with open(path, "wb") as f:
        f.write((phrase(8) + "\r\n").encode(RNG.choice(["utf-16-le", "utf-16-be", "utf-16"])) * RNG.randint(1, 20))


@kind("pdf")
def pdf(path):
    body = f"BT /F1 12 Tf 72 720 Td ({phrase(6)}) Tj ET"
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", f"<< /Length {len(body)} >>\nstream\n{body}\nendstream"]
    out, offsets = "%PDF-1.4\n", []
    for i, obj in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{obj}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF" + RNG.choice(["", "\n", "\r\n"])
    with open(path, "w") as f:
        f.write(out)


@kind("raw arrays")
def raw_arrays(path):
    fmt = RNG.choice(["<i", "<h", "<f", "<d", ">i", "<q"])
    values = [RNG.choice([0, 1, 2, RNG.randrange(100)]) for _ in range(RNG.randint(4, 300))]
    with open(path, "wb") as f:
        f.write(b"".join(struct.pack(fmt, v) for v in values))


@kind("fills")
def fills(path):
    # A file with a region never written: a header, then one byte or a
    # short pattern up to the end, sometimes zeros after.
    pattern = RNG.choice([b"\xff", b"\x81", b"\xcc", b"\xcd", b"\xdd", b"\xe5", b"\xf6", b"\xaa", b"\x55", b" ",
                          b"\x80\x01", b"\xfe\xee", b"\xde\xad\xbe\xef", b"\xba\xad\xf0\x0d", b"=", b"-", b"*"])
    with open(path, "wb") as f:
        f.write(os.urandom(RNG.randint(8, 200)) + pattern * RNG.randint(6, 300) + bytes(RNG.choice([0, 0, 4, 8, 12])))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (make, share) in KINDS.items():
        directory = os.path.join(OUT, name.replace(" ", "-"))
        os.makedirs(directory, exist_ok=True)
        made = failed = 0
        for i in range(max(1, int(COUNT * share))):
            try:
                make(os.path.join(directory, f"f{i}"))
                made += 1
            except Exception as error:  # a tool missing or refusing: the kind is skipped
                failed += 1
                if failed == 3:
                    print(f"skipped {name}: {error!r}", file=sys.stderr)
                    break
        print(f"{name}: {made} made", file=sys.stderr)


if __name__ == "__main__":
    main()
