// Real-input FFT with the packing of Ooura's rdft:
//   forward: data[2k] = sum x[j] cos(2 pi j k / n), data[2k+1] = sum x[j] sin(2 pi j k / n)
//            for 0 < k < n/2; data[0] the value at k = 0, data[1] the value at k = n/2.
//   inverse: from that packing, unscaled; multiplying by 2/n restores the input.
#pragma once

// n: a power of two, at least 2. direction >= 0 forward, < 0 inverse.
// ip: int work array (at least 2 + sqrt(n/2) entries, ip[0] = 0 before the
// first call); w: double work array of at least n/2 entries. Both keep the
// tables between calls; they are rebuilt only for a longer transform.
void real_fft(int n, int direction, double* data, int* ip, double* w);
