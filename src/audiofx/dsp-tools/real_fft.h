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

// The same transform for a caller that runs many transforms of one length,
// bit for bit what real_fft gives with tables made for that length: the
// twiddle factors of every pass are laid out once, for both directions, and
// the passes run on vectors without a bit-reversal step. A setup holds a
// work area, so one setup serves one thread at a time.
typedef struct real_fft_setup real_fft_setup;

// Setup for length n (a power of two, at least 2), or NULL for another n or
// when memory runs out.
real_fft_setup* real_fft_setup_create(int n);
// Frees the setup and clears the pointer; NULL is fine.
void real_fft_setup_free(real_fft_setup** setup);
// Transforms the setup's n doubles in place, with real_fft's packing, sign
// and scaling. direction >= 0 forward, < 0 inverse.
void real_fft_execute(real_fft_setup* setup, int direction, double* data);
