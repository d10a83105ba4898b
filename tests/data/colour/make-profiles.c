/* Writes the profiles the colour fixtures need that no Debian package ships,
 * with Little CMS's own API (built and run by make-fixtures.sh):
 *   display-p3.icc   Display P3: DCI-P3 primaries, D65 white, the sRGB curve
 *   linear-wide.icc  Adobe RGB's primaries with a linear curve: what a PNG's
 *                    gAMA 1.0 and cHRM of those primaries describe
 *   lcms-srgb.icc    Little CMS's own sRGB, the target the references are
 *                    converted to                                             */
#include <lcms2.h>
#include <stdio.h>

static int save(cmsHPROFILE p, const char* description, const char* name) {
    cmsMLU* mlu = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsSetProfileVersion(p, 4.3);
    int ok = cmsSaveProfileToFile(p, name);
    cmsCloseProfile(p);
    if (!ok) fprintf(stderr, "cannot write %s\n", name);
    return ok ? 0 : 1;
}

int main(void) {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    /* IEC 61966-2-1's curve, as cmsCreate_sRGBProfile builds it. */
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(NULL, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    int failed = save(cmsCreateRGBProfile(&d65, &p3, curves), "Display P3 (made with Little CMS)", "display-p3.icc");
    cmsFreeToneCurve(curve);

    cmsToneCurve* linear = cmsBuildGamma(NULL, 1.0);
    cmsToneCurve* linears[3] = {linear, linear, linear};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    failed |= save(cmsCreateRGBProfile(&d65, &adobe, linears), "Linear wide gamut (made with Little CMS)",
                   "linear-wide.icc");
    cmsFreeToneCurve(linear);

    failed |= save(cmsCreate_sRGBProfile(), "sRGB (Little CMS built-in)", "lcms-srgb.icc");
    return failed;
}
