import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.Markdown

ApplicationWindow {
    id: window

    required property string markdownText
    required property StreamedMarkdownViewModel streamedModel
    required property MarkdownContext hostContext
    required property var renderConfig
    required property var renderListener

    objectName: "markdownHarness"
    title: "Markdown harness"
    width: 900
    height: 700
    visible: true
    color: Theme.windowColor

    ScrollView {
        id: scroll
        objectName: "harnessScroll"
        anchors.fill: parent
        contentWidth: availableWidth

        Item {
            width: scroll.availableWidth
            implicitHeight: content.implicitHeight + 48

            Loader {
                id: content
                x: 24
                y: 24
                width: parent.width - 48
                sourceComponent: window.streamedModel ? streamedView : completeView
            }
        }
    }

    // A notched wheel scrolls the page a step per notch.
    WheelScroller {
        target: scroll.contentItem
    }

    Component {
        id: completeView
        MarkdownView {
            text: window.markdownText
            config: window.renderConfig
            listener: window.renderListener
            context: window.hostContext
        }
    }
    Component {
        id: streamedView
        StreamedMarkdownView {
            model: window.streamedModel
            context: window.hostContext
        }
    }
}
