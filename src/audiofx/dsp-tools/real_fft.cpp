#include "audiofx/dsp-tools/real_fft.h"

#include <math.h>
#include <utility>

namespace {

// The table w holds cos(2 pi t / N) for t = 0 .. N/4, N = ip[0] being the
// longest length it was built for. A length n <= N reads it with stride N/n.
struct twiddle_table {
  const double* w;
  int quarter;  // N / 4

  // cos and sin of 2 pi t / N for 0 <= t <= N/2.
  void get(int t, double* c, double* s) const {
    if (t <= quarter) {
      *c = w[t];
      *s = w[quarter - t];
    } else {
      *c = -w[2 * quarter - t];
      *s = w[t - quarter];
    }
  }
};

void build_table(int n, int* ip, double* w) {
  int quarter = n / 4;
  const double step = 2.0 * M_PI / n;
  for (int t = 0; t <= quarter; t++) w[t] = cos(step * t);
  if (quarter >= 1) w[quarter] = 0.0;
  ip[0] = n;
}

// In-place complex FFT of m points stored as interleaved re/im; sign -1 is
// the forward transform (e^{-i...}), +1 the inverse (unscaled). stride maps a
// twiddle index of length m onto the table.
void complex_fft(double* a, int m, int sign, const twiddle_table& table, int stride) {
  for (int i = 1, j = 0; i < m; i++) {
    int bit = m >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
  }
  for (int len = 2; len <= m; len <<= 1) {
    int half = len / 2;
    int step = stride * (m / len);  // index of 2 pi / len on the table
    for (int k = 0; k < half; k++) {
      double c, s;
      table.get(k * step, &c, &s);
      double wr = c, wi = sign * s;
      for (int i = k; i < m; i += len) {
        int j = i + half;
        double xr = a[2 * j] * wr - a[2 * j + 1] * wi;
        double xi = a[2 * j] * wi + a[2 * j + 1] * wr;
        a[2 * j] = a[2 * i] - xr;
        a[2 * j + 1] = a[2 * i + 1] - xi;
        a[2 * i] += xr;
        a[2 * i + 1] += xi;
      }
    }
  }
}

}  // namespace

void real_fft(int n, int direction, double* data, int* ip, double* w) {
  if (n < 2 || (n & (n - 1)) != 0 || !data || !ip || !w) return;
  if (n == 2) {
    double x0 = data[0], x1 = data[1];
    if (direction >= 0) {
      data[0] = x0 + x1;
      data[1] = x0 - x1;
    } else {
      data[0] = 0.5 * (x0 + x1);
      data[1] = 0.5 * (x0 - x1);
    }
    return;
  }
  if (ip[0] < n) build_table(n, ip, w);
  twiddle_table table{w, ip[0] / 4};
  int scale = ip[0] / n;  // table steps per 2 pi / n
  int m = n / 2;

  if (direction >= 0) {
    // Pack x as m complex values, transform, then split into the spectrum.
    complex_fft(data, m, -1, table, 2 * scale);
    double z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = z0r - z0i;
    for (int k = 1; k <= m / 2; k++) {
      int l = m - k;
      double zkr = data[2 * k], zki = data[2 * k + 1];
      double zlr = data[2 * l], zli = data[2 * l + 1];
      // E = (Z[k] + conj Z[m-k]) / 2, O = (Z[k] - conj Z[m-k]) / 2i
      double er = 0.5 * (zkr + zlr), ei = 0.5 * (zki - zli);
      double or_ = 0.5 * (zki + zli), oi = -0.5 * (zkr - zlr);
      double c, s;
      table.get(k * scale, &c, &s);
      // X[k] = E + e^{-i 2 pi k / n} O ; X[m-k] = conj(E) - conj(e^{-i 2 pi k/n} O) rotated
      double tr = or_ * c + oi * s, ti = oi * c - or_ * s;
      double xkr = er + tr, xki = ei + ti;
      double xlr = er - tr, xli = -(ei - ti);
      // Stored imaginary parts carry the sine sum, the negated standard one.
      data[2 * k] = xkr;
      data[2 * k + 1] = -xki;
      data[2 * l] = xlr;
      data[2 * l + 1] = -xli;
    }
  } else {
    double r0 = data[0], rm = data[1];
    data[0] = 0.5 * (r0 + rm);
    data[1] = 0.5 * (r0 - rm);
    for (int k = 1; k <= m / 2; k++) {
      int l = m - k;
      double xkr = data[2 * k], xki = -data[2 * k + 1];
      double xlr = data[2 * l], xli = -data[2 * l + 1];
      // E = (X[k] + conj X[m-k]) / 2, O = (X[k] - conj X[m-k]) / 2 * e^{+i 2 pi k / n}
      double er = 0.5 * (xkr + xlr), ei = 0.5 * (xki - xli);
      double dr = 0.5 * (xkr - xlr), di = 0.5 * (xki + xli);
      double c, s;
      table.get(k * scale, &c, &s);
      double or_ = dr * c - di * s, oi = dr * s + di * c;
      // Z[k] = E + i O, Z[m-k] = conj(E) + i conj(O)
      data[2 * k] = er - oi;
      data[2 * k + 1] = ei + or_;
      data[2 * l] = er + oi;
      data[2 * l + 1] = -ei + or_;
    }
    complex_fft(data, m, +1, table, 2 * scale);
  }
}
