/*
 * Holds an in-memory test picture, four bytes per pixel, filled with one colour at construction,
 * painted by set() and fillRect(), and read through data(), width() and height().
 */
#pragma once

#include <cstdint>
#include <vector>

// Raw test pictures in the engine's pixel layout: blue, green, red, unused.
struct Rgb {
    uint8_t red, green, blue;
};

class TestImage {
public:
    TestImage(int width, int height, Rgb fill = {0, 0, 0})
        : m_width(width)
        , m_height(height)
        , m_pixels(static_cast<size_t>(width) * height * 4, 0)
    {
        fillRect(0, 0, width, height, fill);
    }

    void set(int x, int y, Rgb c)
    {
        // Rows follow each other with no padding, so pixel (3, 2) of a 10-wide picture starts at
        // byte (2*10+3)*4 = 92; x and y must lie inside the picture.
        uint8_t* p = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        p[3] = 0x5A; // ignored by the analysis
    }

    // x1 and y1 are exclusive ends, so a rect with x1 <= x0 paints nothing.
    void fillRect(int x0, int y0, int x1, int y1, Rgb c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c);
    }

    const uint8_t* data() const { return m_pixels.data(); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    int m_width;
    int m_height;
    std::vector<uint8_t> m_pixels;
};
