// SPDX-License-Identifier: MIT
#include "NoticeLine.h"

#include "DialogTemplate.h"
#include "QtText.h"
#include "TemplateWidgets.h"

namespace {

// Places and fills a one-line label in the strip between the template's group box and its log. The
// strip is computed from the template's rectangles, where an id not in the table gives an empty
// one. Each event goes to the notice first and Show() then redraws the label from it, so the label
// holds no state of its own. The constructor ends with Show() too, so the label matches the notice
// before the first event.
QRect TemplateRectOf(int id)
{
    for (const ControlTemplate& c : kMainControls)
        if (c.id == id)
            return TemplateRect(c);
    return {};
}

// Below the group box, above the log, as wide as the log.
QRect BandBetweenGroupAndLog()
{
    const QRect group = TemplateRectOf(IDC_GROUP_UPDATE);
    const QRect log = TemplateRectOf(IDC_LIST_LOG);
    // QRect::bottom() is the last row inside the rectangle, hence the ones: a group ending at row
    // 99 and a log starting at row 120 give a band from row 100 that is 20 high.
    return {log.left(), group.bottom() + 1, log.width(), log.top() - group.bottom() - 1};
}

} // namespace

CNoticeLine::CNoticeLine(QWidget* window) : m_label(new QLabel(window))
{
    m_label->setGeometry(BandBetweenGroupAndLog());
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_label->setOpenExternalLinks(false);
    Show();
}

void CNoticeLine::Take(const UpdateEvent& event)
{
    m_notice.Take(event);
    Show();
}

void CNoticeLine::Show()
{
    const std::string& text = m_notice.Text();
    const std::string& action = m_notice.Action();
    // The action has to be the tail of the text: it is cut off by length here and put back as a
    // link. Both parts are escaped because the label renders rich text.
    QString html = ToQString(text.substr(0, text.size() - action.size())).toHtmlEscaped();
    if (!action.empty())
        html += QStringLiteral("<a href=\"action\">") + ToQString(action).toHtmlEscaped() + QStringLiteral("</a>");
    m_label->setText(html);
    QFont font = m_label->font();
    font.setBold(m_notice.Warns());
    m_label->setFont(font);
    m_label->setVisible(!text.empty());
}
