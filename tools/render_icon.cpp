// Draws the tool's icon from its SVG:
//   render_icon ICON.svg SIZE OUT.png   one square PNG, for the icon theme
//   render_icon ICON.svg DIR            the set the program carries: DIR/radiodemo-N.png
//                                       for each size windows ask for, and
//                                       DIR/radiodemo.ico, the Windows icon
// The set is kept in app/icons, so that a build without Qt Svg (the Windows
// one) has the same icon; a test checks that it is drawn from the SVG as it is.
#include <cstdio>
#include <cstdlib>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

QByteArray Png(QSvgRenderer& svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return png;
}

void Append16(QByteArray* b, quint16 v)
{
    const quint16 le = qToLittleEndian(v);
    b->append(reinterpret_cast<const char*>(&le), 2);
}

void Append32(QByteArray* b, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    b->append(reinterpret_cast<const char*>(&le), 4);
}

// An ICO file of PNG images: a header, one directory entry an image (a size
// of 256 is written as 0), then the images.
QByteArray Ico(const QList<QPair<int, QByteArray>>& images)
{
    QByteArray ico;
    Append16(&ico, 0);  // reserved
    Append16(&ico, 1);  // an icon
    Append16(&ico, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (const auto& [size, png] : images) {
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0');   // no palette
        ico.append('\0');   // reserved
        Append16(&ico, 1);  // colour planes
        Append16(&ico, 32); // bits a pixel
        Append32(&ico, static_cast<quint32>(png.size()));
        Append32(&ico, offset);
        offset += static_cast<quint32>(png.size());
    }
    for (const auto& image : images) ico.append(image.second);
    return ico;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) return true;
    std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc != 4 || std::atoi(argv[2]) <= 0) && argc != 3) {
        std::fprintf(stderr, "usage: render_icon ICON.svg SIZE OUT.png | render_icon ICON.svg DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: %s is no SVG image\n", argv[1]);
        return 1;
    }
    if (argc == 4) return Write(QString::fromLocal8Bit(argv[3]), Png(svg, std::atoi(argv[2]))) ? 0 : 1;

    const QString dir = QString::fromLocal8Bit(argv[2]);
    QList<QPair<int, QByteArray>> ico;
    for (int size : kSizes) {
        const QByteArray png = Png(svg, size);
        if (!Write(QStringLiteral("%1/radiodemo-%2.png").arg(dir).arg(size), png)) return 1;
        if (size == 16 || size == 24 || size == 32 || size == 48 || size == 256) ico.append({size, png});
    }
    return Write(dir + "/radiodemo.ico", Ico(ico)) ? 0 : 1;
}
