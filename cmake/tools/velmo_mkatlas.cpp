// Build tool: renders the glyph atlas of one cell size for the interface
// archive. One row of 93 square cells holds the characters '!' to '}' in
// order, light on dark, each drawn from one pixel right of its cell's left
// edge on a common baseline. Writes a binary PGM picture.
//
// velmo_mkatlas <font file> <cell size> <out.pgm>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: velmo_mkatlas <font> <cell> <out.pgm>\n");
    return 2;
  }
  const int cell = atoi(argv[2]);
  const int count = 93;
  if (cell < 8 || cell > 128) return 2;
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
    fprintf(stderr, "velmo_mkatlas: cannot open %s\n", argv[1]);
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, (FT_UInt)(cell * 7 / 8));
  const int width = cell * count;
  std::vector<unsigned char> pic((size_t)width * cell, 0);
  const int baseline = (int)(face->size->metrics.ascender >> 6);
  for (int i = 0; i < count; ++i) {
    if (FT_Load_Char(face, (FT_ULong)(33 + i), FT_LOAD_RENDER)) continue;
    FT_Bitmap& bm = face->glyph->bitmap;
    const int top = baseline - face->glyph->bitmap_top;
    for (int r = 0; r < (int)bm.rows; ++r) {
      int y = top + r;
      if (y < 0 || y >= cell) continue;
      for (int c = 0; c < (int)bm.width; ++c) {
        int x = 1 + c;
        if (x >= cell) break;
        pic[(size_t)y * width + i * cell + x] = bm.buffer[r * bm.pitch + c];
      }
    }
  }
  FILE* f = fopen(argv[3], "wb");
  if (!f) return 1;
  fprintf(f, "P5\n%d %d\n255\n", width, cell);
  fwrite(pic.data(), 1, pic.size(), f);
  fclose(f);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
