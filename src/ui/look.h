#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <limits>

class QWidget;

// What the operator windows share of their looks: geometry in twips, the one font face, colours.
namespace plclink::look {

// Twips (1/1440 inch) to pixels at the screen's logical resolution.
int twips(int t);
QRect twipsRect(int left, int top, int width, int height);
QSize twipsSize(int width, int height);

inline constexpr int regular = 400;
inline constexpr int bold = 700;
// "돋움체" at the given size and weight (400 or 700); where the face is missing a Korean
// fixed-pitch face stands in for it.
QFont dotum(qreal points, int weight);

inline const QColor black{0, 0, 0};
inline const QColor red{255, 0, 0};
inline const QColor green{0, 255, 0};
inline const QColor blue{0, 0, 255};
inline const QColor yellow{255, 255, 0};

// A text box's limit for a box that has none of its own (the toolkit's default cuts at 32767).
inline constexpr int noLengthLimit = std::numeric_limits<int>::max();

void setColours(QWidget* w, const QColor& text, const QColor& background);
void setTextColour(QWidget* w, const QColor& text);

// Centres a window that is coming up on the screen (or in the workspace it stands in).
void centre(QWidget* window);

} // namespace plclink::look
