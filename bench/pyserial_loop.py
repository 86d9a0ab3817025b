#!/usr/bin/env python3
"""What a technician writes with pyserial instead of the program: open the line at 9600,N,8,1,
send the frame, then read one character at a time with a 1 ms time-out until ETX, giving up after
1001 empty reads in a row.
  pyserial_loop.py DEVICE FRAME RUNS
prints, for every run, the milliseconds from the frame written to the end, the processor time used
meanwhile in milliseconds, and "etx" or "timeout"."""

import sys
import time

import serial


def main():
    device, frame, runs = sys.argv[1], sys.argv[2].encode("latin-1"), int(sys.argv[3])
    for _ in range(runs):
        with serial.Serial(device, 9600, bytesize=8, parity="N", stopbits=1, timeout=0.001) as line:
            line.reset_input_buffer()
            line.write(frame)
            wall, cpu = time.perf_counter(), time.process_time()
            end, empty = "timeout", 0
            while empty <= 1000:
                c = line.read(1)
                if not c:
                    empty += 1
                    continue
                empty = 0
                if c == b"\x03":
                    end = "etx"
                    break
            print(f"{(time.perf_counter() - wall) * 1e3:.3f} "
                  f"{(time.process_time() - cpu) * 1e3:.3f} {end}", flush=True)


if __name__ == "__main__":
    main()
