// Regenerates src/audiofx/panner_hrir.cpp from the MIT KEMAR set shipped by
// Debian's libmysofa1 (only the run-time library is needed: the few calls are
// declared here). Build: gcc make_panner_hrir.c -o make_panner_hrir
// /usr/lib/x86_64-linux-gnu/libmysofa.so.1 -lm; run: ./make_panner_hrir > table.inc
// and paste the rows into panner_hrir.cpp.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
struct MYSOFA_EASY;
struct MYSOFA_EASY* mysofa_open_no_norm(const char* filename, float samplerate, int* filterlength, int* err);
void mysofa_getfilter_float_nointerp(struct MYSOFA_EASY* easy, float x, float y, float z, float* IRleft, float* IRright, float* delayLeft, float* delayRight);
void mysofa_s2c(float values[3]);
void mysofa_close(struct MYSOFA_EASY* easy);
int main(void) {
  int len = 0, err = 0;
  struct MYSOFA_EASY* e = mysofa_open_no_norm("/usr/share/libmysofa/default.sofa", 44100, &len, &err);
  if (!e) { fprintf(stderr, "err %d\n", err); return 1; }
  fprintf(stderr, "filter length %d\n", len);
  float* l = calloc(len, sizeof(float)); float* r = calloc(len, sizeof(float));
  for (int a = 0; a <= 180; a += 10) {
    /* Clockwise angle seen from above (90 = right) is SOFA azimuth -a. */
    float c[3] = {(float)(360 - a) , 0.0f, 1.4f};
    if (a == 0) c[0] = 0;
    mysofa_s2c(c);
    float dl = 0, dr = 0;
    mysofa_getfilter_float_nointerp(e, c[0], c[1], c[2], l, r, &dl, &dr);
    printf("  // %d degrees (delays %g %g)\n  {{", a, dl, dr);
    for (int i = 0; i < 128; i++) printf("%s%.5g", i ? ", " : "", l[i]);
    printf("},\n   {");
    for (int i = 0; i < 128; i++) printf("%s%.5g", i ? ", " : "", r[i]);
    printf("}},\n");
    double el=0, er=0; int ml=0, mr=0; for (int i=0;i<128;i++){el+=l[i]*l[i];er+=r[i]*r[i]; if (fabsf(l[i])>fabsf(l[ml])) ml=i; if (fabsf(r[i])>fabsf(r[mr])) mr=i;}
    fprintf(stderr, "%d: L energy %.4f peak %d %.4f | R energy %.4f peak %d %.4f\n", a, el, ml, l[ml], er, mr, r[mr]);
  }
  mysofa_close(e);
  return 0;
}
