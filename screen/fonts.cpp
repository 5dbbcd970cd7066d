// Glyph tables: generated, see screen/glyphs.
