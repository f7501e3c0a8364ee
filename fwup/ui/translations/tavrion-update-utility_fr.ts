<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>Crédits</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Tavrion Update Utility</source>
        <translation>Utilitaire de mise à jour Tavrion</translation>
    </message>
    <message>
        <source>About Tavrion Update Utility</source>
        <translation>À propos de l&apos;Utilitaire de mise à jour Tavrion</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>Connectez un détecteur pour rechercher des mises à jour</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>Plusieurs détecteurs sont connectés.

Connectez un seul détecteur pour chercher les mises à jour.</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>Votre détecteur est à jour.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Version actuelle du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>QUITTER</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>Des mises à jour sont disponibles pour votre détecteur.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>Nouvelle version du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>Ensure coil is connected and batteries are charged</source>
        <translation>Vérifiez que la bobine est branchée et que les piles sont chargées</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALLER</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;img src=&apos;:/Warning-19.png&apos;&gt;&lt;/html&gt; Please use the latest Tavrion Update Utility to ensure successful installation</source>
        <translation>&lt;html&gt;&lt;img src=&apos;:/Warning-19.png&apos;&gt;&lt;/html&gt; Utilisez la dernière version de l&apos;Utilitaire de mise à jour Tavrion pour réussir l&apos;installation</translation>
    </message>
    <message>
        <source>No previous update versions available.</source>
        <translation>Aucune version précédente disponible.</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>Restaurer une version précédente.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Téléchargement en cours...</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>Préparation de l&apos;installation...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>Installation en cours...

Ne débranchez pas et n&apos;éteignez pas votre détecteur.</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>Installation terminée.

Vous pouvez maintenant débrancher votre détecteur.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>Échec de l&apos;installation.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;https://www.tavrion.example/support&quot; style=&quot;color:#E1251B;&quot;&gt;Tavrion Service Centre&lt;/a&gt; for assistance.</source>
        <translation>La mise à jour n&apos;a pas été installée.&lt;br/&gt;
Réessayez ou contactez un &lt;a href=&quot;https://www.tavrion.example/support&quot; style=&quot;color:#E1251B;&quot;&gt;centre de service Tavrion&lt;/a&gt; pour obtenir de l&apos;aide.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>RÉESSAYER</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>%1 identifié.

Recherche de mises à jour...</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt; (%L1&#xa0;Mo)</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>LTR</translation>
    </message>
</context>
<context>
    <name>Start-up</name>
    <message>
        <source>%1 is already running. Please use its window.</source>
        <translation>%1 est déjà en cours d&apos;exécution. Veuillez utiliser sa fenêtre.</translation>
    </message>
</context>
<context>
    <name>UserPromptDialog</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>Download progress (%1%)</source>
        <translation>Progression du téléchargement (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>Progression de l&apos;installation (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Version actuelle du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>Nouvelle version du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;INSTALLER&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Battery Low. Please charge your detector then retry.</source>
        <translation>Batterie faible. Chargez votre détecteur, puis réessayez.</translation>
    </message>
    <message>
        <source>Battery Status Check Failed. Restart the detector then retry.</source>
        <translation>Échec de la vérification de la batterie. Redémarrez le détecteur, puis réessayez.</translation>
    </message>
</context>
</TS>
