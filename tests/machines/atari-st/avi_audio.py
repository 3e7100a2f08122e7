#!/usr/bin/env python3
"""Writes the sound track of a Hatari AVI recording as a WAV file and prints
its RMS level (16-bit full scale = 32768).

Usage: avi_audio.py IN.avi OUT.wav [MIN_RMS]

The level is the RMS about the mean (the chip's output carries a DC offset,
which is not sound). With MIN_RMS, exits with 1 when the level is below it.

Walks the RIFF structure: the audio stream's format comes from its 'strf'
chunk (PCM), the samples from the '01wb' chunks of the 'movi' list."""
import math
import struct
import sys
import wave


def chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        yield tag, body, min(body + size, end)
        pos = body + size + (size & 1)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        sys.exit("%s: not an AVI file" % src)
    fmt = None
    pcm = bytearray()

    def walk(start, end):
        nonlocal fmt
        stream_type = None
        for tag, body, stop in chunks(data, start, end):
            if tag == b"LIST":
                walk(body + 4, stop)
            elif tag == b"strh":
                stream_type = data[body:body + 4]
            elif tag == b"strf" and stream_type == b"auds":
                fmt = struct.unpack("<HHIIHH", data[body:body + 16])
            elif tag == b"01wb":
                pcm.extend(data[body:stop])

    walk(12, len(data))
    if fmt is None or fmt[0] != 1 or fmt[5] != 16:
        sys.exit("%s: no 16-bit PCM audio stream (format %s)" % (src, fmt))
    channels, rate = fmt[1], fmt[2]
    with wave.open(dst, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(pcm))
    count = len(pcm) // 2
    samples = struct.unpack("<%dh" % count, bytes(pcm[:count * 2]))
    mean = sum(samples) / count if count else 0.0
    rms = math.sqrt(sum((s - mean) ** 2 for s in samples) / count) if count else 0.0
    print("%s: %d Hz, %d channels, %.2f s, RMS %.1f about the mean"
          % (dst, rate, channels, count / channels / rate, rms))
    if len(sys.argv) > 3 and rms < float(sys.argv[3]):
        sys.exit("too quiet: RMS %.1f is below %s" % (rms, sys.argv[3]))


if __name__ == "__main__":
    main()
