import QtQuick
import Nemba.Ui
import Nemba.ChatUi

// Shows its content once every text of its preparation is rendered (or once
// it was shown for that preparation id before); a placeholder until then, and
// while the content says it is not ready (made over frames, in the background).
Item {
    id: root

    required property string preparationId
    required property var contents
    required property QtObject cache
    property Component content: null
    // Set by the content's owner: false while the content is still being made.
    property bool contentReady: true
    readonly property MarkdownPreparation preparation: preparation
    readonly property Item contentItem: contentLoader.item

    MarkdownPreparation {
        id: preparation
        preparationId: root.preparationId
        contents: root.contents
        accent: Theme.accent
        scale: Theme.scale
        cache: root.cache
    }

    Loader {
        id: contentLoader
        anchors.fill: parent
        active: preparation.presented
        sourceComponent: root.content
    }
    PreparationPlaceholder {
        anchors.fill: parent
        visible: !preparation.presented || !root.contentReady
    }
}
