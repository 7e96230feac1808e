pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Nemba.Ui

// The bots after this computer's: those on other computers, then the direct
// ones, one section per endpoint.
ColumnLayout {
    id: root

    required property var model

    spacing: 20 * Theme.scale
    Layout.fillWidth: true

    Repeater {
        model: root.model.botSections
        delegate: ColumnLayout {
            id: section
            required property string sectionId
            required property string header
            required property string footer
            required property var bots

            objectName: "section-" + sectionId
            Layout.fillWidth: true

            FormSection {
                header: section.header
                footer: section.footer

                Repeater {
                    model: section.bots
                    delegate: BotRow {
                        onViewRequested: bot => root.model.view(bot)
                        onEditRequested: bot => root.model.editDirect(bot)
                        onRemoveRequested: bot => root.model.requestRemoval(bot)
                    }
                }
            }
        }
    }
}
