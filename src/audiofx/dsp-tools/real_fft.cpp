#include "audiofx/dsp-tools/real_fft.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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

// ---------------------------------------------------------------------------
// Planned transform: the same arithmetic as real_fft above, operation for
// operation and with the cosine table real_fft makes for length n, so that
// both give the same bits.
// What changes is the order of work: the butterflies of each pass are
// stored in Stockham order (the outputs of a pass go to the other buffer,
// alternating between the data and a work area, so the bit-reversal step
// disappears), the twiddle factors of every pass are laid out in advance,
// and the loops run on vectors of C complex numbers: one (SSE2), or two
// where the processor has AVX2 (chosen at run time; neither build contracts
// multiplies and adds, so both give the same results).

// Vectors of 32 bytes are only returned by inlined helpers of this file, so
// the ABI warning GCC gives for them does not concern any caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

typedef double v2d __attribute__((vector_size(16)));

template <int C>
struct cvec;
template <>
struct cvec<1> {
  typedef double type __attribute__((vector_size(16)));
  typedef int64_t index __attribute__((vector_size(16)));
};
template <>
struct cvec<2> {
  typedef double type __attribute__((vector_size(32)));
  typedef int64_t index __attribute__((vector_size(32)));
};

template <int C>
__attribute__((always_inline)) inline typename cvec<C>::type load(const double* p) {
  typename cvec<C>::type v;
  memcpy(&v, p, sizeof(v));
  return v;
}

template <int C>
__attribute__((always_inline)) inline void store(double* p, const typename cvec<C>::type& v) {
  memcpy(p, &v, sizeof(v));
}

// Real and imaginary parts of every complex number swapped.
template <int C>
__attribute__((always_inline)) inline typename cvec<C>::type swap_parts(const typename cvec<C>::type& a) {
#if defined(__clang__)
  if constexpr (C == 1)
    return __builtin_shufflevector(a, a, 1, 0);
  else
    return __builtin_shufflevector(a, a, 1, 0, 3, 2);
#else
  if constexpr (C == 1)
    return __builtin_shuffle(a, typename cvec<C>::index{1, 0});
  else
    return __builtin_shuffle(a, typename cvec<C>::index{1, 0, 3, 2});
#endif
}

// The C complex numbers in reverse order.
template <int C>
__attribute__((always_inline)) inline typename cvec<C>::type reverse(const typename cvec<C>::type& a) {
  if constexpr (C == 1) {
    return a;
  } else {
#if defined(__clang__)
    return __builtin_shufflevector(a, a, 2, 3, 0, 1);
#else
    return __builtin_shuffle(a, typename cvec<C>::index{2, 3, 0, 1});
#endif
  }
}

// The pair p repeated C times.
template <int C>
__attribute__((always_inline)) inline typename cvec<C>::type repeat(const v2d& p) {
  if constexpr (C == 1)
    return p;
  else
    return typename cvec<C>::type{p[0], p[1], p[0], p[1]};
}

// a * w for the factor w = wr + i wi given as r = {wr, wr}, i = {-wi, wi}
// (per complex number).
template <int C>
__attribute__((always_inline)) inline typename cvec<C>::type cmul(const typename cvec<C>::type& a,
                                                                  const typename cvec<C>::type& r,
                                                                  const typename cvec<C>::type& i) {
  return a * r + swap_parts<C>(a) * i;
}

// The factor w = wr + i wi in the form cmul takes.
void put_factor(v2d* r, v2d* i, double wr, double wi) {
  *r = v2d{wr, wr};
  *i = v2d{-wi, wi};
}

// One radix-2 decimation-in-time pass over sub-transforms of length len at
// stride s (len * s = m complex points), y to x: for p < len/2 and q < s,
// with a = y[q + s 2p] and b = y[q + s (2p + 1)] w^p (w = e^{-+2 pi i / len}),
// x[q + s p] = a + b and x[q + s (p + len/2)] = a - b. tr and ti hold w^p in
// cmul's form for every p.
template <int C>
__attribute__((always_inline)) inline void pass2(int len, int s, const double* y, double* x, const v2d* tr,
                                                 const v2d* ti) {
  typedef typename cvec<C>::type V;
  if constexpr (C > 1) {
    if (s < C) {
      pass2<1>(len, s, y, x, tr, ti);
      return;
    }
  }
  const int half = len / 2;
  for (int p = 0; p < half; p++) {
    const V wr = repeat<C>(tr[p]), wi = repeat<C>(ti[p]);
    const double* a = y + 2L * s * (2 * p);
    const double* b = a + 2L * s;
    double* lo = x + 2L * s * p;
    double* hi = x + 2L * s * (p + half);
    for (int q = 0; q < 2 * s; q += 2 * C) {
      const V av = load<C>(a + q);
      const V bw = cmul<C>(load<C>(b + q), wr, wi);
      store<C>(lo + q, av + bw);
      store<C>(hi + q, av - bw);
    }
  }
}

// Two radix-2 passes at once, lengths len and 2 len (s at least 2), y to x:
// the same butterflies, with the intermediate values kept in registers.
// For q < s/2 and p < len/2 the first pass makes, from q and q + s/2, the
// four values its outputs at p and p + len/2; the second pass pairs them.
template <int C>
__attribute__((always_inline)) inline void pass22(int len, int s, const double* y, double* x, const v2d* tr,
                                                  const v2d* ti) {
  typedef typename cvec<C>::type V;
  const int h = len / 2, s2 = s / 2;
  if constexpr (C > 1) {
    if (s2 < C) {
      pass22<1>(len, s, y, x, tr, ti);
      return;
    }
  }
  const v2d* tr2 = tr + h;  // the factors of the second pass follow the first's
  const v2d* ti2 = ti + h;
  for (int p = 0; p < h; p++) {
    const V war = repeat<C>(tr[p]), wai = repeat<C>(ti[p]);
    const V w0r = repeat<C>(tr2[p]), w0i = repeat<C>(ti2[p]);
    const V w1r = repeat<C>(tr2[p + h]), w1i = repeat<C>(ti2[p + h]);
    const double* a1 = y + 2L * s * (2 * p);
    const double* b1 = a1 + 2L * s;
    const double* a2 = a1 + 2L * s2;
    const double* b2 = b1 + 2L * s2;
    double* z0 = x + 2L * s2 * p;
    double* z1 = x + 2L * s2 * (p + len);
    double* z2 = x + 2L * s2 * (p + h);
    double* z3 = x + 2L * s2 * (p + h + len);
    for (int q = 0; q < 2 * s2; q += 2 * C) {
      const V u1 = load<C>(a1 + q), t1 = cmul<C>(load<C>(b1 + q), war, wai);
      const V u2 = load<C>(a2 + q), t2 = cmul<C>(load<C>(b2 + q), war, wai);
      const V lo1 = u1 + t1, hi1 = u1 - t1, lo2 = u2 + t2, hi2 = u2 - t2;
      const V t3 = cmul<C>(lo2, w0r, w0i), t4 = cmul<C>(hi2, w1r, w1i);
      store<C>(z0 + q, lo1 + t3);
      store<C>(z1 + q, lo1 - t3);
      store<C>(z2 + q, hi1 + t4);
      store<C>(z3 + q, hi1 - t4);
    }
  }
}

}  // namespace

struct real_fft_setup {
  int n;
  int m;           // complex points of the packed transform, n / 2
  double* work;    // n doubles
  v2d* pass_r[2];  // per pass, w^p for p < len/2 in cmul's form; forward, inverse
  v2d* pass_i[2];
  v2d* split_r;  // cos and sin of 2 pi k / n for k = 1 .. m/2 - 1, repeated
  v2d* split_i;  // in both lanes
  void* block;
};

real_fft_setup* real_fft_setup_create(int n) {
  if (n < 2 || (n & (n - 1)) != 0 || n > (1 << 26)) return NULL;
  const int m = n / 2;
  const size_t passes = (size_t)(m > 1 ? m - 1 : 0);  // sum of len/2 over len = 2 .. m
  const size_t splits = m / 2 > 1 ? (size_t)(m / 2 - 1) : 0;
  const size_t vectors = (size_t)m + 4 * passes + 2 * splits;  // the work area is m vectors
  real_fft_setup* setup = (real_fft_setup*)calloc(1, sizeof(real_fft_setup));
  if (!setup) return NULL;
  setup->block = aligned_alloc(64, (vectors * sizeof(v2d) + 63) / 64 * 64);
  int* ip = (int*)calloc(1, sizeof(int));
  double* w = (double*)calloc((size_t)n / 4 + 1, sizeof(double));
  if (!setup->block || !ip || !w) {
    free(setup->block);
    free(setup);
    free(ip);
    free(w);
    return NULL;
  }
  v2d* v = (v2d*)setup->block;
  setup->n = n;
  setup->m = m;
  setup->work = (double*)v;
  v += m;
  for (int d = 0; d < 2; d++) {
    setup->pass_r[d] = v;
    v += passes;
    setup->pass_i[d] = v;
    v += passes;
  }
  setup->split_r = v;
  v += splits;
  setup->split_i = v;
  // The cosine table of real_fft for length n, and the factors read from it
  // as real_fft reads them.
  build_table(n, ip, w);
  twiddle_table table{w, n / 4};
  size_t at = 0;
  for (int len = 2; len <= m; len *= 2) {
    const int step = 2 * (m / len);
    for (int p = 0; p < len / 2; p++, at++) {
      double c, si;
      table.get(p * step, &c, &si);
      put_factor(setup->pass_r[0] + at, setup->pass_i[0] + at, c, -si);
      put_factor(setup->pass_r[1] + at, setup->pass_i[1] + at, c, si);
    }
  }
  for (int k = 1; k < m / 2; k++) {
    double c, si;
    table.get(k, &c, &si);
    setup->split_r[k - 1] = v2d{c, c};
    setup->split_i[k - 1] = v2d{si, si};
  }
  free(ip);
  free(w);
  return setup;
}

void real_fft_setup_free(real_fft_setup** setup) {
  if (!setup || !*setup) return;
  free((*setup)->block);
  free(*setup);
  *setup = NULL;
}

namespace {

// In-place complex transform of the setup's m points; d 0 forward, 1 inverse.
template <int C>
__attribute__((always_inline)) inline void complex_transform(real_fft_setup* setup, int d, double* data) {
  const int m = setup->m;
  double* in = data;
  double* out = setup->work;
  // The factors of the pass of length len start at len/2 - 1. Passes go in
  // pairs, after a single one when their number is odd.
  int count = 0;
  for (int l = 2; l <= m; l *= 2) count++;
  int len = 2;
  if (count % 2 == 1) {
    pass2<C>(len, m / len, in, out, setup->pass_r[d] + len / 2 - 1, setup->pass_i[d] + len / 2 - 1);
    std::swap(in, out);
    len *= 2;
  }
  for (; len <= m; len *= 4) {
    pass22<C>(len, m / len, in, out, setup->pass_r[d] + len / 2 - 1, setup->pass_i[d] + len / 2 - 1);
    std::swap(in, out);
  }
  if (in != data) memcpy(data, in, (size_t)m * 2 * sizeof(double));
}

// Forward split of bins k and m - k for k = first .. m/2, C at a time while
// they stay below m/2 (as real_fft: E = (Z[k] + conj Z[m-k]) / 2,
// O = (Z[k] - conj Z[m-k]) / 2i, T = O e^{-2 pi i k/n}; the stored pairs are
// conj(E + T) at k and E - T at m - k). Returns the first bin not done.
template <int C>
__attribute__((always_inline)) inline int split_forward(const real_fft_setup* setup, double* data, int first,
                                                        int last) {
  typedef typename cvec<C>::type V;
  const int m = setup->m;
  const V conj = repeat<C>(v2d{1.0, -1.0}), half = repeat<C>(v2d{0.5, 0.5}), flip = repeat<C>(v2d{0.5, -0.5});
  int k = first;
  for (; k + C - 1 <= last; k += C) {
    double* pk = data + 2 * k;
    double* pl = data + 2 * (m - k - (C - 1));
    const V zk = load<C>(pk), czl = reverse<C>(load<C>(pl)) * conj;
    const V c = load<C>((const double*)(setup->split_r + k - 1)), si = load<C>((const double*)(setup->split_i + k - 1));
    const V e = (zk + czl) * half;
    const V o = swap_parts<C>(zk - czl) * flip;  // (0.5 (zki + zli), -0.5 (zkr - zlr))
    // T = O (c - i si): (or c + oi si, oi c - or si).
    const V t = o * c + swap_parts<C>(o) * (si * conj);
    store<C>(pk, (e + t) * conj);
    store<C>(pl, reverse<C>(e - t));
  }
  return k;
}

// Inverse split (as real_fft: with X[k] the conjugate of the stored pair,
// E = (X[k] + conj X[m-k]) / 2, O = (X[k] - conj X[m-k]) / 2 e^{2 pi i k/n};
// Z[k] = E + i O and Z[m-k] = conj(E) + i conj(O)).
template <int C>
__attribute__((always_inline)) inline int split_inverse(const real_fft_setup* setup, double* data, int first,
                                                        int last) {
  typedef typename cvec<C>::type V;
  const int m = setup->m;
  const V conj = repeat<C>(v2d{1.0, -1.0}), half = repeat<C>(v2d{0.5, 0.5}), turn = repeat<C>(v2d{-1.0, 1.0});
  int k = first;
  for (; k + C - 1 <= last; k += C) {
    double* pk = data + 2 * k;
    double* pl = data + 2 * (m - k - (C - 1));
    const V xk = load<C>(pk) * conj, sl = reverse<C>(load<C>(pl));
    const V c = load<C>((const double*)(setup->split_r + k - 1)), si = load<C>((const double*)(setup->split_i + k - 1));
    const V e = (xk + sl) * half;
    const V dh = (xk - sl) * half;
    // O = D (c + i si): (dr c - di si, di c + dr si).
    const V o = dh * c + swap_parts<C>(dh) * (si * turn);
    const V so = swap_parts<C>(o);
    store<C>(pk, e + so * turn);
    store<C>(pl, reverse<C>(e * conj + so));
  }
  return k;
}

// Bin m/2 of the split, where k = m - k and the factor is exactly -i (cos 0,
// sin 1), written out as real_fft computes it.
void split_middle(double* data, int m, bool forward) {
  if (m < 2) return;
  const int k = m / 2;
  const double c = 0.0, si = 1.0;
  if (forward) {
    const double zr = data[2 * k], zi = data[2 * k + 1];
    const double er = 0.5 * (zr + zr), ei = 0.5 * (zi - zi);
    const double or_ = 0.5 * (zi + zi), oi = -0.5 * (zr - zr);
    const double tr = or_ * c + oi * si, ti = oi * c - or_ * si;
    data[2 * k] = er - tr;
    data[2 * k + 1] = -(-(ei - ti));
  } else {
    const double xr = data[2 * k], xi = -data[2 * k + 1];
    const double er = 0.5 * (xr + xr), ei = 0.5 * (xi - xi);
    const double dr = 0.5 * (xr - xr), di = 0.5 * (xi + xi);
    const double or_ = dr * c - di * si, oi = dr * si + di * c;
    data[2 * k] = er + oi;
    data[2 * k + 1] = -ei + or_;
  }
}

template <int C>
__attribute__((always_inline)) inline void execute(real_fft_setup* setup, int direction, double* data) {
  const int m = setup->m;
  if (direction >= 0) {
    complex_transform<C>(setup, 0, data);
    double z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = z0r - z0i;
    // Bins 1 .. m/2 - 1 in whole vectors, the rest one at a time; bin m/2
    // goes through the same formula (its factor is exactly -i).
    const int k = split_forward<C>(setup, data, 1, m / 2 - 1);
    split_forward<1>(setup, data, k, m / 2 - 1);
    split_middle(data, m, true);
  } else {
    double r0 = data[0], rm = data[1];
    data[0] = 0.5 * (r0 + rm);
    data[1] = 0.5 * (r0 - rm);
    const int k = split_inverse<C>(setup, data, 1, m / 2 - 1);
    split_inverse<1>(setup, data, k, m / 2 - 1);
    split_middle(data, m, false);
    complex_transform<C>(setup, 1, data);
  }
}

void execute_sse2(real_fft_setup* setup, int direction, double* data) { execute<1>(setup, direction, data); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void execute_avx2(real_fft_setup* setup, int direction, double* data) {
  execute<2>(setup, direction, data);
}

bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void execute_avx2(real_fft_setup* setup, int direction, double* data) { execute<1>(setup, direction, data); }
bool have_avx2() { return false; }
#endif

}  // namespace

void real_fft_execute(real_fft_setup* setup, int direction, double* data) {
  if (!setup || !data) return;
  if (setup->n == 2) {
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
  if (have_avx2())
    execute_avx2(setup, direction, data);
  else
    execute_sse2(setup, direction, data);
}
